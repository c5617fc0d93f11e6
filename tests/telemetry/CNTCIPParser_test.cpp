// NTCIP requests and answers: the framed get request, set values, and the
// answers a camera may give (its own station, another one, a damaged frame,
// a device error, a trap, a bare message).
#include "telemetry/CNTCIPParser.h"

#include "tests/telemetry/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// A get request needs only the names, so each one maps to a default value. A name given twice
// still yields one entry.
NTCIPParamMap Names(std::initializer_list<snmp::Oid> names)
{
    NTCIPParamMap map;
    for (const snmp::Oid& n : names)
        map[n] = NTCIPParam();
    return map;
}

// A get-response from the camera: its bindings and error status, framed for
// `station` unless it is negative.
Bytes Answer(const snmp::VarBindList& bindings, int station, int64_t errorStatus = 0,
             snmp::PduChoice choice = snmp::getResponse)
{
    snmp::Message m;
    m.community = "wobrix";
    m.choice = choice;
    m.pdu.requestId = 1;
    m.pdu.errorStatus = errorStatus;
    m.pdu.variableBindings = bindings;
    if (choice == snmp::trap)
    {
        // An SNMPv1 trap has its own header in place of the request id and error fields; its agent
        // address must be exactly four octets long.
        m.trap.enterprise = NTCIPObjects::Cctv({1});
        m.trap.agentAddr = std::string(4, '\0');
    }
    Bytes der(4096);
    der.resize(snmp::EncodeMessage(m, der.data(), der.size()));
    if (station < 0)
        return der;
    PmppCodec codec;
    Bytes frame;
    codec.EncodePmppFrame(der.data(), der.size(), static_cast<uint16_t>(station), 0, &frame);
    return frame;
}

snmp::VarBind Number(const snmp::Oid& name, int64_t v)
{
    snmp::VarBind b;
    b.name = name;
    b.value.kind = snmp::ObjectSyntax::Number;
    b.value.number = v;
    return b;
}

TEST(CNTCIPParser, FirstGetRequestIsFramedForTheStation)
{
    CNTCIPParser parser;
    parser.SetStationAddress(1);
    ASSERT_TRUE(parser.BuildGetRequest(Names({NTCIPObjects::Cctv({4, 6})}), 0));
    const Bytes& frame = parser.Outgoing();
    PmppCodec codec;
    Bytes payload;
    uint16_t address = 0;
    ASSERT_TRUE(codec.DecodePmppFrame(frame.data(), frame.size(), &address, &payload, nullptr));
    // The decoder hands back the address as encoded in the frame, so station 1 shows up as 0x85.
    // The wrong-address messages further down use the same form: 137 is 0x89, the octet for
    // station 2.
    EXPECT_EQ(address, 0x85);
    // The lengths nest: 0x2A is 42 = 3 octets of version + 8 of community + 31 of PDU, and 0x1D is
    // 29 = 9 for three integers + 20 for the binding list. In the name, 2B stands for 1.3 and 89
    // 36 for 1206, because 9 * 128 + 54 = 1206.
    const Bytes expected{0x30, 0x2A, 0x02, 0x01, 0x00, 0x04, 0x06, 'w',  'o',  'b',  'r',
                         'i',  'x',  0xA0, 0x1D, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02,
                         0x01, 0x00, 0x30, 0x12, 0x30, 0x10, 0x06, 0x0C, 0x2B, 0x06, 0x01,
                         0x04, 0x01, 0x89, 0x36, 0x04, 0x02, 0x07, 0x04, 0x06, 0x05, 0x00};
    EXPECT_EQ(payload, expected);
    ASSERT_TRUE(parser.BuildGetNextRequest(Names({NTCIPObjects::Cctv({4, 6})}), 0));
    ASSERT_TRUE(codec.DecodePmppFrame(parser.Outgoing().data(), parser.Outgoing().size(), &address, &payload,
                                      nullptr));
    snmp::Message m;
    ASSERT_TRUE(snmp::DecodeMessage(payload.data(), payload.size(), &m));
    EXPECT_EQ(m.choice, snmp::getNextRequest);
    // The id counts up across request kinds within one parser, so the get-next after the first get
    // carries 2.
    EXPECT_EQ(m.pdu.requestId, 2);
}

TEST(CNTCIPParser, SetSendsBytesOrNumber)
{
    // With framing off, Outgoing() holds the bare message, so it is decoded below without a PMPP
    // step.
    CNTCIPParser parser(false, "site-7");
    NTCIPParamMap map;
    map[NTCIPObjects::Cctv({3, 1})].number = 12;
    map[NTCIPObjects::Cctv({4, 1})].bytes = {3, 0xF6};
    ASSERT_TRUE(parser.BuildSetRequest(map, 0));
    snmp::Message m;
    ASSERT_TRUE(snmp::DecodeMessage(parser.Outgoing().data(), parser.Outgoing().size(), &m));
    EXPECT_EQ(m.community, "site-7");
    EXPECT_EQ(m.choice, snmp::setRequest);
    // The bindings come out in name order, 3.1 before 4.1. An entry with bytes goes out as an
    // octet string, one with just a number as an INTEGER.
    ASSERT_EQ(m.pdu.variableBindings.size(), 2u);
    EXPECT_EQ(m.pdu.variableBindings[0].value.kind, snmp::ObjectSyntax::Number);
    EXPECT_EQ(m.pdu.variableBindings[0].value.number, 12);
    EXPECT_EQ(m.pdu.variableBindings[1].value.octets, std::string("\x03\xF6", 2));
}

TEST(CNTCIPParser, Answers)
{
    const snmp::Oid pan = NTCIPObjects::Cctv({4, 6});
    snmp::VarBind text;
    text.name = NTCIPObjects::Cctv({5, 2});
    text.value.kind = snmp::ObjectSyntax::String;
    text.value.octets = "\x05";
    Bytes badFcs = Answer({Number(pan, 1234)}, 1);
    // The last octet is the closing flag, so size - 2 hits the second FCS octet. One flipped bit
    // fails the frame, and the parser then reports address 0 instead of a checksum error.
    badFcs[badFcs.size() - 2] ^= 0x01;
    struct Row
    {
        const char* name;
        bool framing;
        uint32_t device;
        Bytes input;
        bool ok;
        size_t stored;
        int errorStatus;
        const char* log; // a line that must be logged, or ""
    };
    // Success and stored values are separate results: a trap and an answer without bindings are
    // accepted with nothing stored, while a device error is refused but still passes on its status
    // 5.
    const Row rows[] = {
        {"own station", true, 1, Answer({Number(pan, 1234), text}, 1), true, 2, 0, ""},
        {"station 100", true, 100, Answer({Number(pan, 1234)}, 100), true, 1, 0, ""},
        {"station 64", true, 64, Answer({Number(pan, 1234)}, 64), true, 1, 0, ""},
        {"another station", true, 1, Answer({Number(pan, 1234)}, 2), false, 0, -1,
         "wrong camera address: 137"},
        {"bad FCS", true, 1, badFcs, false, 0, -1, "wrong camera address: 0"},
        {"not a frame", true, 1, Answer({Number(pan, 1)}, -1), false, 0, -1,
         "Cannot decode PMPP frame 'An Invalid Byte Sequence Exception was thrown'"},
        {"device error", true, 1, Answer({Number(pan, 1)}, 1, 5), false, 0, 5,
         "Remote device answered an error 5"},
        {"trap", true, 1, Answer({Number(pan, 1)}, 1, 0, snmp::trap), true, 0, -1, ""},
        {"no bindings", true, 1, Answer({}, 1), true, 0, 0, "Cannot find any parameters"},
        {"bare message", false, 1, Answer({Number(pan, -2)}, -1), true, 1, 0, ""},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        TraceCapture trace;
        CNTCIPParser parser(r.framing);
        parser.SetLogLevel(4);
        NTCIPParamMap map;
        // No row's answer carries -1, so finding it afterwards means the parser did not write a
        // status, as for damaged frames and traps.
        int status = -1;
        EXPECT_EQ(parser.ParseResponse(r.input.data(), r.input.size(), &map, r.device, &status), r.ok);
        EXPECT_EQ(map.size(), r.stored);
        EXPECT_EQ(status, r.errorStatus);
        if (*r.log)
            EXPECT_NE(trace.Find(r.log), "") << r.log;
        // The size check above has to run first, because map[...] would add a missing entry. The
        // bare message carries -2 to cover a negative number too.
        if (r.stored)
            EXPECT_EQ(map[pan].number, r.framing ? 1234 : -2);
        if (r.stored == 2)
            EXPECT_EQ(map[text.name].bytes, Bytes{0x05});
    }
}
} // namespace
