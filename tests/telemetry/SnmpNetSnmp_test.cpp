// Our SNMPv1 messages read by net-snmp's own decoder, field by field: the
// community and version, the PDU type, request identifier, error fields and
// every variable binding's name, type and value.
#include "telemetry/SnmpMessage.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The type decides which value is compared: number for ASN_INTEGER and octets for ASN_OCTET_STR.
// For ASN_NULL neither is looked at.
struct Expected
{
    snmp::Oid name;
    u_char type;
    long number;
    std::string octets;
};

snmp::VarBind Bind(const snmp::Oid& name, snmp::ObjectSyntax::Kind kind, int64_t number = 0,
                   const std::string& octets = {})
{
    snmp::VarBind b;
    b.name = name;
    b.value.kind = kind;
    b.value.number = number;
    b.value.octets = octets;
    return b;
}

TEST(SnmpNetSnmp, DecodesOurMessagesFieldByField)
{
    // The PDU type is given twice, as our choice for encoding and as net-snmp's constant for
    // checking, so neither side is tested against itself.
    struct Row
    {
        const char* name;
        snmp::PduChoice choice;
        int pduType;
        int64_t requestId;
        std::string community;
        std::vector<snmp::VarBind> binds;
        std::vector<Expected> expected;
    };
    // The community of 130 characters is past 127, the most a one-octet BER length can hold, so it
    // forces the long form 81 82.
    const Row rows[] = {
        {"get",
         snmp::getRequest,
         SNMP_MSG_GET,
         1,
         "wobrix",
         {Bind(NTCIPObjects::Cctv({4, 6}), snmp::ObjectSyntax::Empty)},
         {{NTCIPObjects::Cctv({4, 6}), ASN_NULL, 0, ""}}},
        {"set",
         snmp::setRequest,
         SNMP_MSG_SET,
         2147483647,
         "Quorlan",
         {Bind(NTCIPObjects::Cctv({4, 1}), snmp::ObjectSyntax::Number, 0),
          Bind(NTCIPObjects::Cctv({4, 2}), snmp::ObjectSyntax::Number, -129),
          Bind(NTCIPObjects::Cctv({4, 3}), snmp::ObjectSyntax::Number, 65535),
          Bind(NTCIPObjects::Cctv({11, 2}), snmp::ObjectSyntax::String, 0, "Gate 3")},
         {{NTCIPObjects::Cctv({4, 1}), ASN_INTEGER, 0, ""},
          {NTCIPObjects::Cctv({4, 2}), ASN_INTEGER, -129, ""},
          {NTCIPObjects::Cctv({4, 3}), ASN_INTEGER, 65535, ""},
          {NTCIPObjects::Cctv({11, 2}), ASN_OCTET_STR, 0, "Gate 3"}}},
        {"get-next, long community",
         snmp::getNextRequest,
         SNMP_MSG_GETNEXT,
         300,
         std::string(130, 'c'),
         {Bind({1, 3, 6, 1, 4, 1, 1206, 4, 2, 7, 5, 1}, snmp::ObjectSyntax::Empty)},
         {{{1, 3, 6, 1, 4, 1, 1206, 4, 2, 7, 5, 1}, ASN_NULL, 0, ""}}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        snmp::Message m;
        m.community = r.community;
        m.choice = r.choice;
        m.pdu.requestId = r.requestId;
        m.pdu.variableBindings = r.binds;
        std::vector<uint8_t> der(1024);
        const size_t n = snmp::EncodeMessage(m, der.data(), der.size());
        ASSERT_GT(n, 0u);

        // Message header: version and community.
        u_char community[256] = {};
        // Goes in as the room in the buffer and comes back as the length of the community.
        size_t communityLength = sizeof community;
        long version = -1;
        size_t left = n;
        // Parses the header and returns where the PDU starts. It also lowers left to the octets
        // that remain, which the PDU parser below takes over.
        u_char* pduStart = snmp_comstr_parse(der.data(), &left, community, &communityLength, &version);
        ASSERT_NE(pduStart, nullptr);
        EXPECT_EQ(version, SNMP_VERSION_1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(community), communityLength), r.community);

        // The type given here is only a starting value. The parser sets the command from the
        // message, which is what the check against pduType reads.
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        ASSERT_NE(pdu, nullptr);
        ASSERT_EQ(snmp_pdu_parse(pdu, pduStart, &left), 0);
        EXPECT_EQ(left, 0u) << "nothing behind the PDU";
        EXPECT_EQ(pdu->command, r.pduType);
        EXPECT_EQ(pdu->reqid, r.requestId);
        EXPECT_EQ(pdu->errstat, 0);
        EXPECT_EQ(pdu->errindex, 0);
        size_t i = 0;
        for (netsnmp_variable_list* v = pdu->variables; v != nullptr; v = v->next_variable, ++i)
        {
            // Must come before the indexing below, as a decoder that finds too many bindings would
            // otherwise read past the expected list.
            ASSERT_LT(i, r.expected.size());
            const Expected& e = r.expected[i];
            SCOPED_TRACE(i);
            // Equal lengths are required first because the loop reads both names up to the
            // expected size.
            ASSERT_EQ(v->name_length, e.name.size());
            for (size_t k = 0; k < e.name.size(); ++k)
                EXPECT_EQ(v->name[k], e.name[k]) << "arc " << k;
            EXPECT_EQ(v->type, e.type);
            // The value is a union of pointers, so it is read only through the member that fits
            // the type. A NULL binding has no value to read.
            if (e.type == ASN_INTEGER)
                EXPECT_EQ(*v->val.integer, e.number);
            // The string is built with its stated length, since the octets are counted and not
            // ended by a zero.
            if (e.type == ASN_OCTET_STR)
                EXPECT_EQ(std::string(reinterpret_cast<char*>(v->val.string), v->val_len), e.octets);
        }
        // Catches bindings that are missing, which the loop alone would not notice.
        EXPECT_EQ(i, r.expected.size());
        // Also frees the list of variables that the loop walked, so nothing from it may be used
        // afterwards.
        snmp_free_pdu(pdu);
    }
}
} // namespace
