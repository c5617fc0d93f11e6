#pragma once
// The SNMP side of NTCIP camera control: builds get, get-next and set
// requests from a map of object identifiers to values, frames them in PMPP
// for the station, and takes an answer's bindings back into the map.
#include "telemetry/CLoggingDevice.h"
#include "telemetry/PmppCodec.h"
#include "telemetry/SnmpMessage.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct NTCIPParam
{
    std::vector<uint8_t> bytes;
    int32_t number = 0;
};
using NTCIPParamMap = std::map<snmp::Oid, NTCIPParam>;

enum NTCIPRequestType : int
{
    ntcipGetRequest = 0,
    ntcipGetNextRequest = 1,
    ntcipSetRequest = 2,
};

class CNTCIPParser : public CLoggingDevice
{
public:
    static constexpr size_t kEncodingSpace = 65536;

    explicit CNTCIPParser(bool framing = true, std::string community = NtcipSettings::kCameraCommunity);

    bool BuildGetRequest(const NTCIPParamMap& map, int errorStatus);
    bool BuildGetNextRequest(const NTCIPParamMap& map, int errorStatus);
    bool BuildSetRequest(const NTCIPParamMap& map, int errorStatus);
    // Takes an answer for `deviceAddress`: unframes it (framing on), checks
    // the station, decodes the message and stores its bindings in `map`.
    bool ParseResponse(const uint8_t* octets, size_t length, NTCIPParamMap* map, uint32_t deviceAddress,
                       int* errorStatus);
    bool GetParams(const snmp::VarBindList& bindings, NTCIPParamMap* map);

    // What the last built request sends: the frame, or the bare message.
    const std::vector<uint8_t>& Outgoing() const { return m_framing ? m_framed : m_encoded; }
    void SetStationAddress(uint16_t address) { m_stationAddress = address; }
    uint16_t GetStationAddress() const { return m_stationAddress; }
    void SetCommunity(const std::string& community) { m_community = community; }
    const std::string& GetCommunity() const { return m_community; }
    bool IsFraming() const { return m_framing; }

private:
    bool BuildRequest(snmp::PduChoice choice, const NTCIPParamMap& map, int errorStatus);

    std::vector<uint8_t> m_encoded;
    std::vector<uint8_t> m_framed;
    uint16_t m_stationAddress = 0;
    std::string m_community;
    PmppCodec m_codec;
    bool m_framing;
    uint32_t m_requestCounter = 0;
};
