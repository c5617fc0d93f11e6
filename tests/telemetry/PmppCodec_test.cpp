// PMPP frames: the FCS against a bitwise reference, the station-address
// octets, stuffing, the round trip of every station address and the refusal
// of hostile frames.
#include "telemetry/PmppCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// RFC 1662's FCS-16, bit by bit, independent of the codec's table.
uint16_t ReferenceFcs(const Bytes& data)
{
    // The register starts at all ones, takes each octet low bit first with the reflected
    // polynomial 0x8408, and is complemented at the end.
    uint16_t fcs = 0xFFFF;
    for (uint8_t b : data)
    {
        fcs ^= b;
        for (int i = 0; i < 8; ++i)
            fcs = (fcs & 1) ? static_cast<uint16_t>((fcs >> 1) ^ 0x8408) : static_cast<uint16_t>(fcs >> 1);
    }
    return static_cast<uint16_t>(~fcs);
}

// A frame around `text` (address onwards) with its FCS, stuffed; `fcsDelta`
// spoils the FCS.
Bytes Frame(Bytes text, int fcsDelta = 0)
{
    // The FCS is taken over the text before stuffing and appended before the loop below, so an FCS
    // octet equal to a flag or escape is stuffed too.
    uint16_t fcs = static_cast<uint16_t>(ReferenceFcs(text) + fcsDelta);
    text.push_back(static_cast<uint8_t>(fcs & 0xFF));
    text.push_back(static_cast<uint8_t>(fcs >> 8));
    Bytes out{0x7E};
    for (uint8_t b : text)
    {
        // Both special octets become 0x7D followed by the octet with bit 5 flipped: 0x7E is sent
        // as 7D 5E and 0x7D as 7D 5D.
        if (b == 0x7E || b == 0x7D)
        {
            out.push_back(0x7D);
            out.push_back(b ^ 0x20);
        }
        else
            out.push_back(b);
    }
    out.push_back(0x7E);
    return out;
}

TEST(PmppFcs, CheckValueAndGoodResidue)
{
    const std::string check = "123456789";
    Bytes data(check.begin(), check.end());
    // PmppFcs16 returns the raw register, so the caller complements it to get the FCS that goes on
    // the line.
    uint16_t fcs = static_cast<uint16_t>(~PmppFcs16(kPmppFcsInit, data.data(), data.size()));
    EXPECT_EQ(fcs, 0x906E);
    EXPECT_EQ(fcs, ReferenceFcs(data));
    data.push_back(static_cast<uint8_t>(fcs & 0xFF));
    data.push_back(static_cast<uint8_t>(fcs >> 8));
    // Running the register over the data and its own FCS, low octet first, leaves the constant
    // 0xF0B8 whatever the data. A receiver can therefore check a frame without separating the FCS.
    EXPECT_EQ(PmppFcs16(kPmppFcsInit, data.data(), data.size()), 0xF0B8);
}

// Checks both the numeric address value and the octets that reach the line, which differ when an
// address octet needs stuffing.
TEST(PmppAddress, EncodedOctets)
{
    struct Row
    {
        const char* name;
        uint16_t address;
        uint8_t group;
        uint16_t value;
        Bytes prefix; // octets after the opening flag
    };
    // Below 64 one octet is enough: 1 gives (1 << 2) + 1 = 0x05 with bit 7 flipped, so 0x85, and
    // the group flag adds 2. From 64 on, an octet holding address >> 5 comes first: 100 gives
    // 0x03, then 0x11 from its low five bits. Address 255 has a value of its own, and for 9000 the
    // first octet stops at 0xFF. Address 63 encodes to 0x7D, so its prefix shows the stuffed pair
    // 7D 5D.
    const Row rows[] = {
        {"one", 1, 0, 0x85, {0x85, 0x13, 0xC1}},
        {"thirty-three", 33, 0, 0x05, {0x05, 0x13, 0xC1}},
        {"hundred", 100, 0, 0x0311, {0x03, 0x11, 0x13, 0xC1}},
        {"sixty-three", 63, 0, 0x7D, {0x7D, 0x5D, 0x13, 0xC1}},
        {"sixty-four", 64, 0, 0x0281, {0x02, 0x81, 0x13, 0xC1}},
        {"group", 1, 1, 0x87, {0x87, 0x13, 0xC1}},
        {"broadcast", 255, 0, 0x0533, {0x05, 0x33}},
        {"beyond 8191", 9000, 0, 0xFF21, {0xFF, 0x21, 0x13, 0xC1}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        PmppCodec codec;
        EXPECT_EQ(codec.EncodeHdlcAddress(r.address, r.group), r.value);
        const Bytes payload{0x30, 0x00};
        Bytes out;
        ASSERT_TRUE(codec.EncodePmppFrame(payload.data(), payload.size(), r.address, r.group, &out));
        // The slice below starts after the opening flag, so the frame must be longer than the
        // prefix plus one before the iterators are formed.
        ASSERT_GT(out.size(), r.prefix.size() + 1);
        EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 1 + static_cast<ptrdiff_t>(r.prefix.size())),
                  r.prefix);
    }
}

TEST(PmppFrame, AddressOneWithFcsLowOctetFirst)
{
    PmppCodec codec;
    const Bytes payload{0x30, 0x00};
    Bytes out;
    ASSERT_TRUE(codec.EncodePmppFrame(payload.data(), payload.size(), 1, 0, &out));
    EXPECT_EQ(out, Frame({0x85, 0x13, 0xC1, 0x30, 0x00}));
    uint16_t fcs = ReferenceFcs({0x85, 0x13, 0xC1, 0x30, 0x00});
    // One flag, five octets of text, two of FCS and one flag make nine. The count holds only
    // because no octet of this frame needs stuffing.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[6], fcs & 0xFF);
    EXPECT_EQ(out[7], fcs >> 8);
    EXPECT_EQ(out.back(), 0x7E);
}

TEST(PmppFrame, FlagAndEscapeAreStuffed)
{
    PmppCodec codec;
    const Bytes payload{0x01, 0x7E, 0x02, 0x7D, 0x03};
    Bytes out;
    ASSERT_TRUE(codec.EncodePmppFrame(payload.data(), payload.size(), 2, 0, &out));
    // The five payload octets grow to seven, as each of the two special ones becomes a pair.
    const Bytes body{0x01, 0x7D, 0x5E, 0x02, 0x7D, 0x5D, 0x03};
    EXPECT_NE(std::search(out.begin(), out.end(), body.begin(), body.end()), out.end());
    // The first and last octets are the real flags and are left out. A 0x7E anywhere between them
    // would end the frame early for a receiver.
    for (size_t i = 1; i + 1 < out.size(); ++i)
        EXPECT_NE(out[i], 0x7E) << "at " << i;
    // An empty payload is refused, and the output must stay empty.
    Bytes none;
    EXPECT_FALSE(codec.EncodePmppFrame(payload.data(), 0, 2, 0, &none));
    EXPECT_TRUE(none.empty());
}

// Every station address comes back as its encoded value, those of two
// octets included, whatever octets the payload holds.
TEST(PmppFrame, EveryStationAddressRoundTrips)
{
    PmppCodec codec;
    const Bytes payload{0x30, 0x7E, 0x7D, 0x13, 0x03};
    for (uint32_t a = 0; a <= 8191; ++a)
    {
        // 255 is the broadcast address, whose encoding does not follow the station pattern.
        if (a == 255)
            continue;
        Bytes frame;
        ASSERT_TRUE(
            codec.EncodePmppFrame(payload.data(), payload.size(), static_cast<uint16_t>(a), 0, &frame));
        // No station address encodes to 0xFFFF, so a decoder that leaves the address unwritten
        // fails the comparison below.
        uint16_t address = 0xFFFF;
        Bytes got;
        std::string error;
        ASSERT_TRUE(codec.DecodePmppFrame(frame.data(), frame.size(), &address, &got, &error)) << a << error;
        // The decoder hands back the encoded address, not the station number: station 1 comes back
        // as 0x85.
        ASSERT_EQ(address, codec.EncodeHdlcAddress(static_cast<uint16_t>(a), 0)) << a;
        ASSERT_EQ(got, payload) << a;
        ASSERT_EQ(error, "") << a;
    }
}

TEST(PmppDecode, HostileFrames)
{
    // The result, the address and the error text are checked apart because they do not move
    // together. A bad FCS still returns true with the payload and an error but leaves the address
    // alone, while a frame that ends after its IPI returns false with the address written and no
    // error.
    struct Row
    {
        const char* name;
        Bytes input;
        bool ok;
        bool addressWritten;
        const char* error;
        Bytes payload;
    };
    const Bytes good = Frame({0x85, 0x13, 0xC1, 0x30, 0x00});
    Bytes trailing = good;
    trailing.push_back(0x11);
    Bytes unclosed(good.begin(), good.end() - 1);
    const Row rows[] = {
        {"good", good, true, true, "", {0x30, 0x00}},
        {"no opening flag",
         Bytes(good.begin() + 1, good.end()),
         false,
         false,
         "An Invalid Byte Sequence Exception was thrown",
         {}},
        {"flag alone", {0x7E}, false, false, "The message length is smaller than 2 bytes!", {}},
        {"no closing flag", unclosed, false, false, "Invalid Byte Sequence!", {}},
        {"octets after the closing flag", trailing, false, false, "Invalid Byte Sequence!", {}},
        {"ends with an escape",
         {0x7E, 0x85, 0x13, 0xC1, 0x30, 0x7D, 0x7E},
         false,
         false,
         "Invalid Byte Sequence!",
         {}},
        {"two flags", {0x7E, 0x7E}, false, false, "The CRC can't be validated!", {}},
        {"bad FCS keeps the payload",
         Frame({0x85, 0x13, 0xC1, 0x30, 0x00}, 1),
         true,
         false,
         "Invalid CRC in message!",
         {0x30, 0x00}},
        {"no information field", Frame({0x85, 0x13}), false, false, "", {}},
        {"bad control octet", Frame({0x85, 0x44, 0xC1, 0x30}), true, false, "Invalid Byte Sequence!", {0x30}},
        {"unknown IPI", Frame({0x85, 0x13, 0xC3, 0x30}), false, false, "Invalid IPI code!", {}},
        {"two-octet IPI", Frame({0x85, 0x13, 0xC0, 0x21, 0x30}), true, true, "", {0x30}},
        {"IPI cut short", Frame({0x85, 0x13, 0xC0}), false, false, "Invalid length on buffer for IPI!", {}},
        {"IPI without payload", Frame({0x85, 0x13, 0xC1}), false, true, "", {}},
        {"address only", Frame({0x85}), false, false, "PMPP Decoding Error!", {}},
        {"FCS only", Frame({}), false, false, "Invalid length on buffer for HDLCAddr!", {}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        PmppCodec codec;
        uint16_t address = 0;
        // The payload starts with a marker octet, so rows that expect it empty prove that the
        // decoder clears it even when it refuses the frame.
        Bytes payload{0xEE};
        std::string error;
        EXPECT_EQ(codec.DecodePmppFrame(r.input.data(), r.input.size(), &address, &payload, &error), r.ok);
        // Each row that expects an address uses station 1, hence the single value 0x85. Otherwise
        // the initial 0 must survive.
        EXPECT_EQ(address, r.addressWritten ? 0x85 : 0);
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(payload, r.payload);
    }
}
} // namespace
