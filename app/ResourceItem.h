// The record each item of the resource tree carries, and what a drag of a
// resource item hands to a display.
#pragma once

#include <cstdint>
#include <string>

enum EResourceKind : int32_t
{
    kResourceSourcesRoot = 0,
    kResourceSequencesRoot = 1,
    kResourceSource = 2,
    kResourceSequence = 3,
    kResourceSequenceStep = 4,
    kResourceRecordingsRoot = 5,
    kResourceFolder = 6,
    kResourceRecording = 7,
};

struct S_RESOURCE_ITEM
{
    int32_t kind = kResourceRecording;
    int32_t id = 0;   // database key; 0 where the kind has none
    std::string path; // UTF-8; empty where the kind has none
};

// The MIME type of a dragged resource item: kind, id and path as
// "kind\nid\npath".
constexpr const char* kResourceItemMimeType = "application/x-quillbeam-resource-item";
