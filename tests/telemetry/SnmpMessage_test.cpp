// SNMPv1 messages: our encoding read back by `openssl asn1parse`, a
// reference vector, decoding of what cameras may send and refusal of hostile
// BER; the NTCIP identifiers, the builder and the masked hex trace.
#include "telemetry/SnmpMessage.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// EncodeMessage returns the number of octets written, or 0 when the message does not fit, so a
// failed encoding shows up here as an empty vector.
Bytes Encode(const snmp::Message& m)
{
    Bytes buffer(65536);
    size_t n = snmp::EncodeMessage(m, buffer.data(), buffer.size());
    buffer.resize(n);
    return buffer;
}

// Fields not set here, such as the error status and index, keep the defaults of the message type.
// The expected encodings below show both as 0.
snmp::Message Request(snmp::PduChoice choice, int64_t id, const std::string& community)
{
    snmp::Message m;
    m.community = community;
    m.choice = choice;
    m.pdu.requestId = id;
    return m;
}

// Number and octets are both stored whatever the kind. The kind decides which of them is encoded,
// and Empty uses neither.
snmp::VarBind Bind(const snmp::Oid& name, snmp::ObjectSyntax::Kind kind, int64_t number = 0,
                   std::string octets = {})
{
    snmp::VarBind b;
    b.name = name;
    b.value.kind = kind;
    b.value.number = number;
    b.value.octets = std::move(octets);
    return b;
}

TEST(SnmpEncode, GetRequestVector)
{
    snmp::Message m = Request(snmp::getRequest, 1, "wobrix");
    m.pdu.variableBindings.push_back(Bind(NTCIPObjects::Cctv({4, 6}), snmp::ObjectSyntax::Empty));
    // The outer length 0x2A is 42, which with its two header octets makes 44. In the identifier,
    // 0x2B is 1 * 40 + 3 for the arcs 1.3, and 1206 is 9 * 128 + 54, written as 89 36.
    const Bytes expected{0x30, 0x2A, 0x02, 0x01, 0x00, 0x04, 0x06, 'w',  'o',  'b',  'r',
                         'i',  'x',  0xA0, 0x1D, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02,
                         0x01, 0x00, 0x30, 0x12, 0x30, 0x10, 0x06, 0x0C, 0x2B, 0x06, 0x01,
                         0x04, 0x01, 0x89, 0x36, 0x04, 0x02, 0x07, 0x04, 0x06, 0x05, 0x00};
    EXPECT_EQ(Encode(m), expected);
    // One octet too few must give 0 rather than a message cut short.
    Bytes small(expected.size() - 1);
    EXPECT_EQ(snmp::EncodeMessage(m, small.data(), small.size()), 0u);
}

// The lines of `openssl asn1parse` reduced to "depth kind value".
std::vector<std::string> OpensslView(const Bytes& der, const TempDir& dir)
{
    const std::string path = dir.File("message.der");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before openssl opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    int status = -1;
    std::string out = RunCommand("openssl asn1parse -inform DER -in '" + path + "'", &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    // The groups catch the depth, the type and the optional value after the colon. The type is
    // matched lazily so that it gives up the colon and the padding before it.
    const std::regex shape(R"(^\s*\d+:d=(\d+)\s+hl=\d+\s+l=\s*\d+\s+(?:prim|cons):\s*(.*?)\s*(?::(.*))?$)");
    // The match refers into line, so its parts are copied into the result before the next getline
    // overwrites the text.
    for (std::smatch m; std::getline(in, line);)
    {
        if (std::regex_match(line, m, shape))
            lines.push_back(m[1].str() + " " + m[2].str() + (m[3].matched ? " " + m[3].str() : ""));
        else
            lines.push_back("?? " + line);
    }
    return lines;
}

TEST(SnmpEncode, OpensslReadsOurMessages)
{
    QB_REQUIRE_TOOLS("openssl");
    TempDir dir;
    // 2147483647 is the largest signed 32-bit value, and the bindings below take integers across
    // the sign and octet boundaries.
    snmp::Message set = Request(snmp::setRequest, 2147483647, "Quorlan");
    set.pdu.variableBindings = {
        Bind(NTCIPObjects::Cctv({4, 1}), snmp::ObjectSyntax::Number, 0),
        Bind(NTCIPObjects::Cctv({4, 2}), snmp::ObjectSyntax::Number, -129),
        Bind(NTCIPObjects::Cctv({4, 3}), snmp::ObjectSyntax::Number, 128),
        Bind(NTCIPObjects::Cctv({11, 2}), snmp::ObjectSyntax::String, 0, "Gate 3"),
    };
    snmp::Message next = Request(snmp::getNextRequest, 300, "wobrix");
    next.pdu.variableBindings = {Bind({1, 3, 6, 1, 4, 1, 1206, 4, 2, 7, 5, 1}, snmp::ObjectSyntax::Empty)};
    struct Row
    {
        const char* name;
        snmp::Message message;
        std::vector<std::string> view;
    };
    // openssl prints integers in hex with a sign: -129 appears as -81 and 300 as 012C. 128 needs a
    // leading zero octet on the line to stay positive, yet it prints as 80. The PDU choice shows
    // up as the number of the context tag, 3 for set and 1 for get-next.
    const Row rows[] = {
        {"set",
         set,
         {"0 SEQUENCE",
          "1 INTEGER 00",
          "1 OCTET STRING Quorlan",
          "1 cont [ 3 ]",
          "2 INTEGER 7FFFFFFF",
          "2 INTEGER 00",
          "2 INTEGER 00",
          "2 SEQUENCE",
          "3 SEQUENCE",
          "4 OBJECT 1.3.6.1.4.1.1206.4.2.7.4.1",
          "4 INTEGER 00",
          "3 SEQUENCE",
          "4 OBJECT 1.3.6.1.4.1.1206.4.2.7.4.2",
          "4 INTEGER -81",
          "3 SEQUENCE",
          "4 OBJECT 1.3.6.1.4.1.1206.4.2.7.4.3",
          "4 INTEGER 80",
          "3 SEQUENCE",
          "4 OBJECT 1.3.6.1.4.1.1206.4.2.7.11.2",
          "4 OCTET STRING Gate 3"}},
        {"get-next",
         next,
         {"0 SEQUENCE", "1 INTEGER 00", "1 OCTET STRING wobrix", "1 cont [ 1 ]", "2 INTEGER 012C",
          "2 INTEGER 00", "2 INTEGER 00", "2 SEQUENCE", "3 SEQUENCE", "4 OBJECT 1.3.6.1.4.1.1206.4.2.7.5.1",
          "4 NULL"}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        Bytes der = Encode(r.message);
        ASSERT_FALSE(der.empty());
        EXPECT_EQ(OpensslView(der, dir), r.view);
        // Our decoder must read the same octets, and encoding its result again must reproduce them
        // exactly. This also covers fields that the textual view does not tell apart.
        snmp::Message back;
        std::string error;
        ASSERT_TRUE(snmp::DecodeMessage(der.data(), der.size(), &back, &error)) << error;
        EXPECT_EQ(Encode(back), der);
    }
}

// The first message opens its sequence, community and PDU with length 0x80, and each is closed by
// a pair of zero octets. The community arrives in two pieces, "wo" and "brix", which the decoder
// must join. The time value takes five octets, 00 FF FF FF FF, because the leading zero keeps
// 4294967295 from reading as negative.
TEST(SnmpDecode, WhatCamerasSend)
{
    // get-response, indefinite lengths, a constructed community, unsigned
    // 32-bit values kept whole.
    const Bytes response{0x30, 0x80, 0x02, 0x01, 0x00, 0x24, 0x80, 0x04, 0x02, 'w',  'o',  0x04, 0x04, 'b',
                         'r',  'i',  'x',  0x00, 0x00, 0xA2, 0x80, 0x02, 0x01, 0x05, 0x02, 0x01, 0x00, 0x02,
                         0x01, 0x00, 0x30, 0x13, 0x30, 0x11, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x89,
                         0x36, 0x04, 0x43, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    snmp::Message m;
    std::string error;
    ASSERT_TRUE(snmp::DecodeMessage(response.data(), response.size(), &m, &error)) << error;
    EXPECT_EQ(m.community, "wobrix");
    EXPECT_EQ(m.choice, snmp::getResponse);
    EXPECT_EQ(m.pdu.requestId, 5);
    ASSERT_EQ(m.pdu.variableBindings.size(), 1u);
    EXPECT_EQ(snmp::OidText(m.pdu.variableBindings[0].name), "1.3.6.1.4.1.1206.4");
    EXPECT_EQ(m.pdu.variableBindings[0].value.kind, snmp::ObjectSyntax::Ticks);
    EXPECT_EQ(m.pdu.variableBindings[0].value.number, 4294967295LL);

    snmp::Message trap;
    trap.choice = snmp::trap;
    trap.community = "public";
    trap.trap.enterprise = NTCIPObjects::Cctv({1});
    // The length is given because the address holds zero octets, at which a plain C string would
    // end.
    trap.trap.agentAddr = std::string("\x0A\x00\x00\x01", 4);
    trap.trap.genericTrap = 6;
    trap.trap.specificTrap = 2;
    trap.trap.timeStamp = 4294967295LL;
    Bytes der = Encode(trap);
    // The decoder writes into the message that still holds the earlier response, so the empty
    // binding list checked below shows that old contents do not survive a successful decode.
    ASSERT_TRUE(snmp::DecodeMessage(der.data(), der.size(), &m, &error)) << error;
    EXPECT_EQ(m.choice, snmp::trap);
    EXPECT_EQ(m.trap.timeStamp, 4294967295LL);
    EXPECT_EQ(m.trap.agentAddr, trap.trap.agentAddr);
    EXPECT_TRUE(m.pdu.variableBindings.empty());
}

// Each input breaks one rule, and the exact error text shows that it was refused at the intended
// check and not by accident at another one.
TEST(SnmpDecode, HostileInputIsRefused)
{
    snmp::Message good = Request(snmp::getResponse, 7, "wobrix");
    good.pdu.variableBindings.push_back(Bind(NTCIPObjects::Cctv({4, 6}), snmp::ObjectSyntax::Number, 9));
    const Bytes der = Encode(good);
    // Overwrites octets in a copy without changing its size, so the lengths around them stay
    // right. In this message offset 0 is the outer tag, 5 the community tag and 13 the PDU tag.
    auto with = [&](size_t at, std::initializer_list<uint8_t> octets)
    {
        Bytes b = der;
        b.erase(b.begin() + static_cast<ptrdiff_t>(at),
                b.begin() + static_cast<ptrdiff_t>(at + octets.size()));
        b.insert(b.begin() + static_cast<ptrdiff_t>(at), octets);
        return b;
    };
    // The outer length is raised together with the extra octet, so that octet lies inside the
    // sequence but behind its last component. Without the raise it would only trail the message.
    // Adding one works because this short message has a one-octet length.
    Bytes longer = der;
    longer[1] = static_cast<uint8_t>(longer[1] + 1);
    longer.push_back(0x05);
    // Opens the message and a constructed community, then 40 more constructed strings inside it,
    // none of them closed. The decoder must stop at its depth limit instead of recursing further.
    Bytes deep{0x30, 0x80, 0x02, 0x01, 0x00, 0x24, 0x80};
    for (int i = 0; i < 40; ++i)
        deep.insert(deep.end(), {0x24, 0x80});
    struct Row
    {
        const char* name;
        Bytes input;
        const char* error;
    };
    // The length of five octets encodes only 5 and is still refused, as the size of the length
    // field counts and not its value. The 4 GB length must be compared with the data left without
    // wrapping round.
    const Row rows[] = {
        {"empty", {}, "ERROR - unexpected end of data."},
        {"outer tag", with(0, {0x31}), "Message::BDec: ERROR - wrong tag"},
        {"truncated", Bytes(der.begin(), der.end() - 3), "ERROR - length beyond the data."},
        {"length of 4 GB", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, "ERROR - length beyond the data."},
        {"five length octets", {0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x05}, "ERROR - length too long."},
        {"version missing", {0x30, 0x00}, "ERROR - SEQUENCE is missing non-optional elmt."},
        {"community not a string", with(5, {0x02}), "ERROR - SEQUENCE is missing non-optional elmt."},
        {"unknown PDU", with(13, {0xA7}), "ERROR - unexpected tag in CHOICE"},
        {"octet after the last component", longer, "ERROR - Length discrepancy on sequence."},
        {"EOC second octet", {0x30, 0x80, 0x00, 0x01}, "Warning - second octet of EOC not zero"},
        {"indefinite primitive",
         {0x30, 0x03, 0x02, 0x80, 0x00},
         "ERROR - indefinite length on a primitive value."},
        {"nesting", deep, "ERROR - nesting too deep."},
        {"nine-octet integer",
         {0x30, 0x0B, 0x02, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "AsnInt::BDec: ERROR - integer of bad length"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        snmp::Message m;
        // The marker shows that a refused message leaves the caller's object as it was.
        m.community = "untouched";
        std::string error;
        EXPECT_FALSE(snmp::DecodeMessage(r.input.data(), r.input.size(), &m, &error));
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(m.community, "untouched");
    }
}

// Arcs are written in groups of seven bits, with the high bit set on each octet but the last. 88
// 37 is 8 * 128 + 55 = 1079, and taking off 80 for the first arc 2 leaves 999. 8F FF FF FF 7F is
// the largest 32-bit value, and 90 80 80 80 00 is one more. 86 alone promises an octet that never
// comes.
TEST(SnmpDecode, ObjectIdentifierArcs)
{
    struct Row
    {
        const char* name;
        Bytes content;
        const char* text; // null: refused
    };
    const Row rows[] = {
        {"ccitt", {0x02}, "0.2"},
        {"joint", {0x88, 0x37}, "2.999"},
        {"largest arc", {0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, "1.3.4294967295"},
        {"arc beyond 32 bits", {0x2B, 0x90, 0x80, 0x80, 0x80, 0x00}, nullptr},
        {"unfinished arc", {0x2B, 0x86}, nullptr},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        // A get-response binding the identifier to NULL.
        Bytes bind{0x06, static_cast<uint8_t>(r.content.size())};
        bind.insert(bind.end(), r.content.begin(), r.content.end());
        bind.insert(bind.end(), {0x05, 0x00});
        Bytes list{0x30, static_cast<uint8_t>(bind.size())};
        list.insert(list.end(), bind.begin(), bind.end());
        Bytes binds{0x30, static_cast<uint8_t>(list.size())};
        binds.insert(binds.end(), list.begin(), list.end());
        // The nine extra octets are the request identifier, error status and error index, three
        // octets each.
        Bytes pdu{0xA2, static_cast<uint8_t>(binds.size() + 9), 2, 1, 1, 2, 1, 0, 2, 1, 0};
        pdu.insert(pdu.end(), binds.begin(), binds.end());
        // The five extra octets are the version, three octets, and an empty community, two octets.
        Bytes msg{0x30, static_cast<uint8_t>(pdu.size() + 5), 2, 1, 0, 4, 0};
        msg.insert(msg.end(), pdu.begin(), pdu.end());
        snmp::Message m;
        bool ok = snmp::DecodeMessage(msg.data(), msg.size(), &m);
        ASSERT_EQ(ok, r.text != nullptr);
        if (ok)
            EXPECT_EQ(snmp::OidText(m.pdu.variableBindings.at(0).name), r.text);
    }
}

TEST(NtcipObjects, IdentifiersOfTheCctvModule)
{
    // The list is pinned by position as well as by size, so inserting or moving an entry breaks
    // this test. Its first two entries are equal, which is why uniqueness is checked only for the
    // chosen identifiers below.
    const auto& all = NTCIPObjects::All();
    EXPECT_EQ(all.size(), 97u);
    EXPECT_EQ(snmp::OidText(all[0]), "2.45");
    EXPECT_EQ(snmp::OidText(all[1]), "2.45");
    EXPECT_EQ(snmp::OidText(all[9]), "1.3.6.1.4.1");
    EXPECT_EQ(snmp::OidText(all[10]), "1.3.6.1.4.1.1206.4.2.7.1");
    EXPECT_EQ(snmp::OidText(all.back()), "1.3.6.1.4.1.1206.4.2.7.11.2");
    for (const snmp::Oid& used :
         {NTCIPObjects::Cctv({3, 1}), NTCIPObjects::Cctv({4, 10}), NTCIPObjects::Cctv({9, 2, 1, 6}),
          NTCIPObjects::Cctv({10, 2, 1, 8}), NTCIPObjects::Cctv({10, 4})})
        EXPECT_EQ(std::count(all.begin(), all.end(), used), 1) << snmp::OidText(used);
    // Caps the depth of each listed identifier at 15 arcs.
    for (const snmp::Oid& oid : all)
        EXPECT_LE(oid.size(), 15u);
}

// The number given to AddBinding picks the kind of value: 0 is used for a number, 1 for octets and
// 3 for an empty value, while 4 is refused with null. The number given to Create picks the PDU, 3
// for set and 4 for trap, and 5 is refused.
TEST(SnmpMessageBuilder, RequestsCountUpAndBindValues)
{
    SnmpMessageBuilder builder;
    ASSERT_TRUE(builder.Create(0));
    // The counter is shared by all builders, so the starting value depends on what ran before.
    // Only the step of one to the next builder is checked.
    const int64_t first = builder.GetMessage().pdu.requestId;
    EXPECT_EQ(builder.GetMessage().community, "Quorlan");
    snmp::ObjectSyntax* v = builder.AddBinding(NTCIPObjects::Cctv({4, 6}), 3);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, snmp::ObjectSyntax::Empty);
    EXPECT_EQ(builder.AddBinding(NTCIPObjects::Cctv({4, 6}), 4), nullptr);

    SnmpMessageBuilder other("site-7");
    ASSERT_TRUE(other.Create(3));
    EXPECT_EQ(other.GetMessage().pdu.requestId, first + 1);
    EXPECT_EQ(other.GetMessage().choice, snmp::setRequest);
    EXPECT_EQ(other.GetMessage().community, "site-7");
    other.AddBinding(NTCIPObjects::Cctv({4, 1}), 0)->number = -5;
    other.AddBinding(NTCIPObjects::Cctv({11, 2}), 1)->octets = "Gate";
    // The buffer starts larger than needed and is cut to the length that Encode returns, so the
    // decoder sees no trailing octets.
    Bytes der(256);
    der.resize(other.Encode(der.data(), der.size()));
    snmp::Message back;
    ASSERT_TRUE(snmp::DecodeMessage(der.data(), der.size(), &back));
    ASSERT_EQ(back.pdu.variableBindings.size(), 2u);
    EXPECT_EQ(back.pdu.variableBindings[0].value.number, -5);
    EXPECT_EQ(back.pdu.variableBindings[1].value.octets, "Gate");

    // A builder can be used again: this call replaces the set request with a trap.
    ASSERT_TRUE(other.Create(4));
    EXPECT_EQ(other.GetMessage().choice, snmp::trap);
    EXPECT_FALSE(other.Create(5));
    // The builder and the cameras have different default communities, so the two settings cannot
    // stand in for each other.
    NtcipSettings settings;
    EXPECT_EQ(settings.builderCommunity, "Quorlan");
    EXPECT_EQ(settings.cameraCommunity, "wobrix");
}

TEST(SnmpTrace, CommunityIsMasked)
{
    snmp::Message m = Request(snmp::getRequest, 1, "wobrix");
    m.pdu.variableBindings.push_back(Bind(NTCIPObjects::Cctv({4, 6}), snmp::ObjectSyntax::Empty));
    Bytes der = Encode(m);
    std::string trace = MaskedHexTrace(der.data(), der.size(), "wobrix");
    // Each octet takes three characters, two digits and a space. The 39 characters are seven
    // header octets and the six masked ones of the community.
    EXPECT_EQ(trace.substr(0, 39), "30 2A 02 01 00 04 06 ** ** ** ** ** ** ");
    // These are the hex digits of "wob", the start of the community in clear.
    EXPECT_EQ(trace.find("77 6F 62"), std::string::npos);
    EXPECT_EQ(trace.size(), der.size() * 3);
    // With no community given nothing is masked, and the trailing space stays.
    EXPECT_EQ(MaskedHexTrace(der.data(), 3, ""), "30 2A 02 ");
}
} // namespace
