/*
 * Builds SNMP requests from a map of named parameters and reads answers back into such a map, with
 * optional PMPP framing around the message. The three request builders differ only in the PDU type
 * they pass to BuildRequest, which leaves the plain message in m_encoded and, with framing on, the
 * framed one in m_framed. ParseResponse unpacks framed answers into m_framed too, so a built frame
 * has to be used before an answer is parsed.
 */
#include "telemetry/CNTCIPParser.h"

CNTCIPParser::CNTCIPParser(bool framing, std::string community)
    : m_community(std::move(community)), m_framing(framing)
{
}

bool CNTCIPParser::BuildGetRequest(const NTCIPParamMap& map, int errorStatus)
{
    return BuildRequest(snmp::getRequest, map, errorStatus);
}

bool CNTCIPParser::BuildGetNextRequest(const NTCIPParamMap& map, int errorStatus)
{
    return BuildRequest(snmp::getNextRequest, map, errorStatus);
}

bool CNTCIPParser::BuildSetRequest(const NTCIPParamMap& map, int errorStatus)
{
    return BuildRequest(snmp::setRequest, map, errorStatus);
}

bool CNTCIPParser::BuildRequest(snmp::PduChoice choice, const NTCIPParamMap& map, int errorStatus)
{
    // EncodeMessage writes into existing space, so the buffer gets its full size first and is cut
    // to the returned length afterwards. A length of 0 means the message could not be encoded.
    m_encoded.assign(kEncodingSpace, 0);
    m_framed.clear();
    if (choice != snmp::getRequest && choice != snmp::getNextRequest && choice != snmp::setRequest)
    {
        m_encoded.clear();
        return false;
    }
    snmp::Message message;
    message.version = 0;
    message.community = m_community;
    message.choice = choice;
    message.pdu.requestId = static_cast<int32_t>(++m_requestCounter);
    message.pdu.errorStatus = errorStatus;
    message.pdu.errorIndex = 0;
    for (const auto& [name, param] : map)
    {
        snmp::VarBind bind;
        bind.name = name;
        // Reads carry names with empty values. A set sends the bytes if there are any and the
        // number otherwise, so a parameter with empty bytes and number 5 goes out as the integer
        // 5.
        if (choice != snmp::setRequest)
            bind.value.kind = snmp::ObjectSyntax::Empty;
        else if (!param.bytes.empty())
        {
            bind.value.kind = snmp::ObjectSyntax::String;
            bind.value.octets.assign(param.bytes.begin(), param.bytes.end());
        }
        else
        {
            bind.value.kind = snmp::ObjectSyntax::Number;
            bind.value.number = param.number;
        }
        message.pdu.variableBindings.push_back(std::move(bind));
    }
    size_t n = snmp::EncodeMessage(message, m_encoded.data(), m_encoded.size());
    m_encoded.resize(n);
    if (n == 0)
    {
        Log(0, "CNTCIPTelemetry::BuildRequest> Cannot make asn data");
        return false;
    }
    if (!m_framing)
        return true;
    return m_codec.EncodePmppFrame(m_encoded.data(), m_encoded.size(), m_stationAddress, 0, &m_framed);
}

bool CNTCIPParser::ParseResponse(const uint8_t* octets, size_t length, NTCIPParamMap* map,
                                 uint32_t deviceAddress, int* errorStatus)
{
    if (octets == nullptr || length == 0)
        return false;
    const uint8_t* message = octets;
    size_t messageLength = length;
    if (m_framing)
    {
        uint16_t decoded = 0;
        std::string error;
        if (!m_codec.DecodePmppFrame(octets, length, &decoded, &m_framed, &error))
        {
            Log(0, "CNTCIPTelemetry::ParseResponse> Cannot decode PMPP frame '%s'", error.c_str());
            return false;
        }
        // Stations of 64 and more carry a two-octet address whose value is
        // above 255; it must match what was sent, like a one-octet one.
        uint16_t expected = m_codec.EncodeHdlcAddress(static_cast<uint16_t>(deviceAddress & 0xFF), 0);
        if (decoded == 0 || decoded != expected)
        {
            Log(3, "CNTCIPTelemetry::ReceiveResponce> Incorrect response - wrong camera address: %u",
                static_cast<unsigned>(decoded));
            return false;
        }
        if (m_framed.empty())
            return false;
        message = m_framed.data();
        messageLength = m_framed.size();
    }
    snmp::Message answer;
    if (!snmp::DecodeMessage(message, messageLength, &answer))
        return false;
    // Other PDU types count as handled: the result is true, but the map and the error status stay
    // as they were.
    if (answer.choice != snmp::setRequest && answer.choice != snmp::getResponse)
        return true;
    // Stored before the check, so the caller gets the device's error code even though the call
    // then returns false.
    if (errorStatus)
        *errorStatus = static_cast<int>(answer.pdu.errorStatus);
    if (answer.pdu.errorStatus != 0)
    {
        Log(answer.choice == snmp::setRequest ? 3 : 0,
            "CNTCIPTelemetry::ProcessCommand> Remote device answered an error %d",
            static_cast<int>(answer.pdu.errorStatus));
        return false;
    }
    GetParams(answer.pdu.variableBindings, map);
    return true;
}

bool CNTCIPParser::GetParams(const snmp::VarBindList& bindings, NTCIPParamMap* map)
{
    if (bindings.empty())
    {
        Log(0, "CNTCIPTelemetry::GetParams> Cannot find any parameters");
        return false;
    }
    // Each binding replaces the entry of that name, so the last of two duplicates wins. Numbers
    // are reduced to 32 bits, which turns 4294967295 into -1. An empty string or another kind
    // still creates an entry, holding a default parameter.
    for (const snmp::VarBind& bind : bindings)
    {
        NTCIPParam param;
        if (bind.value.kind == snmp::ObjectSyntax::Number)
            param.number = static_cast<int32_t>(static_cast<uint32_t>(bind.value.number));
        else if (bind.value.kind == snmp::ObjectSyntax::String && !bind.value.octets.empty())
            param.bytes.assign(bind.value.octets.begin(), bind.value.octets.end());
        (*map)[bind.name] = std::move(param);
    }
    return true;
}
