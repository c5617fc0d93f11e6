#pragma once
// SNMP version 1 messages (RFC 1157 over the RFC 1155 syntax) with their BER
// encoding and decoding, the NTCIP CCTV object identifiers and a message
// builder. Values are held in 64 bits: INTEGER, Counter, Gauge and TimeTicks
// all fit, unsigned 32-bit ones included.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace snmp
{
using Oid = std::vector<uint32_t>;

// The dotted text of an identifier ("1.3.6.1").
std::string OidText(const Oid& oid);

// ObjectSyntax: the simple syntax (choices 0 to 3) or the application-wide
// syntax (address, counter, gauge, ticks, arbitrary).
struct ObjectSyntax
{
    enum Kind : int
    {
        Number = 0,
        String = 1,
        Object = 2,
        Empty = 3,
        Address = 4,
        Counter = 5,
        Gauge = 6,
        Ticks = 7,
        Arbitrary = 8,
    };
    Kind kind = Empty;
    int64_t number = 0; // Number, Counter, Gauge, Ticks
    std::string octets; // String, Address (4 octets), Arbitrary
    Oid object;         // Object
};

struct VarBind
{
    Oid name;
    ObjectSyntax value;
};
using VarBindList = std::vector<VarBind>;

struct PDU
{
    int64_t requestId = 0;
    int64_t errorStatus = 0;
    int64_t errorIndex = 0;
    VarBindList variableBindings;
};

struct Trap_PDU
{
    Oid enterprise;
    std::string agentAddr; // IpAddress, 4 octets
    int64_t genericTrap = 0;
    int64_t specificTrap = 0;
    int64_t timeStamp = 0; // TimeTicks: 0 .. 2^32 - 1
    VarBindList variableBindings;
};

// PDUs: the choice numbers are the context tags [0] to [4].
enum PduChoice : int
{
    getRequest = 0,
    getNextRequest = 1,
    getResponse = 2,
    setRequest = 3,
    trap = 4,
};

struct Message
{
    int64_t version = 0; // 0 = version-1
    std::string community;
    PduChoice choice = getRequest;
    PDU pdu;       // choices 0 to 3
    Trap_PDU trap; // choice 4
};

// Writes `message` into `buffer`; the number of octets written, 0 when it
// does not fit.
size_t EncodeMessage(const Message& message, uint8_t* buffer, size_t capacity);
// Decodes one message; false (with the reason in `error`) on any tag,
// length or content error or when the data ends early.
bool DecodeMessage(const uint8_t* data, size_t length, Message* message, std::string* error = nullptr);
} // namespace snmp

// The NTCIP 1205 CCTV identifiers under 1.3.6.1.4.1.1206.4.2.7.
namespace NTCIPObjects
{
// 1.3.6.1.4.1.1206.4.2.7 followed by `arcs`.
snmp::Oid Cctv(std::initializer_list<uint32_t> arcs);
// Every identifier the module defines, in the order of its definitions.
const std::vector<snmp::Oid>& All();
} // namespace NTCIPObjects

// Community strings of NTCIP: settings, with these defaults.
struct NtcipSettings
{
    static constexpr const char* kBuilderCommunity = "Quorlan";
    static constexpr const char* kCameraCommunity = "wobrix";
    std::string builderCommunity = kBuilderCommunity;
    std::string cameraCommunity = kCameraCommunity;
};

// A hex trace ("%02X " per octet) of `data` in which every occurrence of
// `secret` (when not empty) is shown as "** " per octet.
std::string MaskedHexTrace(const uint8_t* data, size_t length, const std::string& secret);

// A `Message` with a builder's operations. Request ids come from one
// process-wide counter.
class SnmpMessageBuilder
{
public:
    explicit SnmpMessageBuilder(std::string community = NtcipSettings::kBuilderCommunity);

    // Version 0, the community and a fresh PDU of `requestType` (0 get, 1
    // get-next, 2 get-response, 3 set, 4 trap); types 0 to 3 take the next
    // request id. False for another type.
    bool Create(int requestType);
    // Appends a binding named `name` whose value is an empty simple syntax of
    // `kind` (0 number, 1 string, 2 object, 3 empty) and returns that value
    // for the caller to fill; null for another kind or without a request PDU.
    snmp::ObjectSyntax* AddBinding(const snmp::Oid& name, int kind);

    snmp::Message& GetMessage() { return m_message; }
    size_t Encode(uint8_t* buffer, size_t capacity) const
    {
        return snmp::EncodeMessage(m_message, buffer, capacity);
    }

private:
    std::string m_community;
    snmp::Message m_message;
};
