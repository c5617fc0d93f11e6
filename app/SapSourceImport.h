// Live sources learnt from stream announcements: the resource tree's
// timer adds each announced video stream that T_SOURCE does not hold yet,
// and drops what an announcement added once its deletion is announced.
// Anyone on the network can announce, so nothing is written unless the
// operator has switched it on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBLink;
class SdpSession;

// The T_SETTINGS2 name of the operator's switch: 1 lets announcements add
// sources; absent or anything else leaves T_SOURCE alone.
inline constexpr const char* kSapTrustSetting = "sap_trust_announcements";

struct SAnnouncedSource
{
    int sourceId = 0;
    std::string name;
};

// Inserts every session's video stream (name, address, port) that
// T_SOURCE does not hold, marked announced, with the whole description as
// STREAM_SDP (line ends as CR LF); appends what was added to `added`.
// Returns the number added; 0 while the switch is off.
int AddAnnouncedSources(CDBLink* link, const std::vector<SdpSession>& sessions,
                        std::vector<SAnnouncedSource>* added);
// Deletes the T_SOURCE rows that the announcements of the deleted
// sessions wrote: still marked announced, with that stream (name,
// address, port) and that description, and nothing else; appends their
// ids to `removed`. Returns the number deleted; 0 while the switch is off.
int RemoveAnnouncedSources(CDBLink* link, const std::vector<SdpSession>& deleted, std::vector<int>* removed);
