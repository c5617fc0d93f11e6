// A protocol's frames as a table: command key, request template, response
// template. Protocols whose frames share a head, a tail and a usual answer
// register the whole table in one call instead of one call per frame.
#pragma once

#include <span>
#include <string>

class CBinaryTelemetry;

struct FrameRow
{
    int id;
    // The part between the shared head and tail.
    const char* request;
    // Null: the table's usual answer. "" : no answer awaited.
    const char* response = nullptr;
};

struct FrameShape
{
    std::string head;
    std::string tail;
    std::string answer;
};

// Registers head + row.request + tail under each row's key.
void RegisterFrames(CBinaryTelemetry& telemetry, std::span<const FrameRow> rows, const FrameShape& shape);
