/*
 * Wraps payloads in flag-delimited, escaped frames with a station address and a 16-bit check
 * sequence, and unwraps them again. Encoding builds the plain text first, appends the FCS and
 * escapes last; decoding runs the other way. EncodeHdlcAddress leaves its result in m_address,
 * which EncodePmppFrame then reads, so one codec object must not encode two frames at once.
 * Decoding notes some errors and carries on, while others end it.
 */
#include "telemetry/PmppCodec.h"

#include <array>
#include <stdexcept>

namespace
{
// Each entry is its index after eight steps of the bit-reversed polynomial 0x8408, so PmppFcs16
// can take a whole byte per lookup; entry 1 is 0x1189.
constexpr std::array<uint16_t, 256> MakeFcsTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
    {
        unsigned v = b;
        for (int i = 0; i < 8; ++i)
            v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
        table[b] = static_cast<uint16_t>(v);
    }
    return table;
}
constexpr std::array<uint16_t, 256> kFcsTable = MakeFcsTable();

// The module's failures; they never leave the two entry points.
class PMPP_Exception : public std::runtime_error
{
public:
    PMPP_Exception(const char* text, uint8_t code) : std::runtime_error(text), m_code(code) {}
    uint8_t Code() const { return m_code; }

private:
    uint8_t m_code;
};
// The separate types steer DecodePmppFrame: its inner handlers catch certain ones and continue,
// and what they let through ends the decoding in the outer handler.
struct InvalidByteSequenceException : PMPP_Exception
{
    explicit InvalidByteSequenceException(const char* text) : PMPP_Exception(text, 1) {}
};
struct InvalidLengthException : PMPP_Exception
{
    explicit InvalidLengthException(const char* text) : PMPP_Exception(text, 2) {}
};
struct CRCException : PMPP_Exception
{
    explicit CRCException(const char* text) : PMPP_Exception(text, 3) {}
};

// Also used to tell one-octet from two-octet addresses, so a value added here changes how
// addresses are read.
bool IsControl(uint8_t c)
{
    return c == 0x03 || c == 0x13 || c == 0x33;
}

bool IsIpi(uint16_t v)
{
    return v == 0x21 || v == 0xC0 || v == 0xC1 || v == 0xC021 || v == 0xC223;
}
} // namespace

// The caller supplies the start value and does the final complement, so a sum can be continued
// over several blocks.
uint16_t PmppFcs16(uint16_t fcs, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        fcs = static_cast<uint16_t>((fcs >> 8) ^ kFcsTable[(fcs ^ data[i]) & 0xFF]);
    return fcs;
}

uint16_t PmppCodec::EncodeHdlcAddress(uint16_t stationAddress, uint8_t groupFlag)
{
    m_address = HdlcAddress();
    // Sent as octets 0x05 and 0x33, past the usual packing; the decoder reads them as a one-octet
    // address and a control octet.
    if (stationAddress == 255)
    {
        m_address.octetCount = 2;
        m_address.value = 0x0533;
        return m_address.value;
    }
    m_address.highPart = static_cast<uint8_t>(stationAddress > 8191 ? 127 : stationAddress / 64);
    m_address.lowPart = static_cast<uint8_t>(stationAddress % 64);
    m_address.groupFlag = groupFlag != 0;
    m_address.singleOctet = stationAddress < 64;
    m_address.octetCount = m_address.singleOctet ? 1 : 2;
    // The low part's shift carries into the high octet for low parts of 32
    // and more; peers expect exactly these octets.
    uint32_t value =
        m_address.highPart * 512u + m_address.lowPart * 4u + 128u + 2u * (m_address.groupFlag ? 1u : 0u) + 1u;
    // Station 70 has parts 1 and 6: 512 + 24 + 128 + 1 = 0x0299. Station 40 fits one octet: 160 +
    // 128 + 1 = 0x121, and the mask drops the carry to leave 0x21.
    m_address.value = static_cast<uint16_t>(m_address.singleOctet ? value & 0xFF : value & 0xFFFF);
    return m_address.value;
}

bool PmppCodec::EncodePmppFrame(const uint8_t* payload, size_t length, uint16_t stationAddress,
                                uint8_t groupFlag, std::vector<uint8_t>* out)
{
    // Cleared before the payload is read, so the payload must not lie inside *out.
    out->clear();
    if (payload == nullptr || length == 0 || length > 32767)
        return false;
    std::vector<uint8_t> text;
    text.reserve(length + 8);
    uint16_t value = EncodeHdlcAddress(stationAddress, groupFlag);
    if (m_address.octetCount == 2)
        text.push_back(static_cast<uint8_t>(value >> 8));
    text.push_back(static_cast<uint8_t>(value & 0xFF));
    if (stationAddress != 255 && groupFlag != 255)
    {
        text.push_back(kControl);
        text.push_back(kIpiClassB);
        text.insert(text.end(), payload, payload + length);
    }
    // The FCS covers the text before escaping and goes low octet first, so that the receiver's sum
    // over text and FCS together ends at the constant kPmppFcsGood.
    uint16_t fcs = static_cast<uint16_t>(~PmppFcs16(kPmppFcsInit, text.data(), text.size()));
    text.push_back(static_cast<uint8_t>(fcs & 0xFF));
    text.push_back(static_cast<uint8_t>(fcs >> 8));
    out->reserve(text.size() * 2 + 2);
    out->push_back(kFlag);
    for (uint8_t b : text)
    {
        // The FCS octets are escaped as well, so no flag value can appear between the two real
        // flags.
        if (b == kFlag || b == kEscape)
        {
            out->push_back(kEscape);
            out->push_back(b ^ 0x20);
        }
        else
            out->push_back(b);
    }
    out->push_back(kFlag);
    return !out->empty();
}

bool PmppCodec::DecodePmppFrame(const uint8_t* octets, size_t length, uint16_t* address,
                                std::vector<uint8_t>* payload, std::string* error)
{
    if (octets == nullptr || length == 0)
        return false;
    payload->clear();
    if (error)
        error->clear();
    try
    {
        // Octet state machine: everything from the opening flag on is
        // collected; the first flag after it closes the frame.
        if (octets[0] != kFlag)
            throw InvalidByteSequenceException("An Invalid Byte Sequence Exception was thrown");
        std::vector<uint8_t> raw(octets, octets + length);
        if (raw.size() < 2)
            throw InvalidLengthException("The message length is smaller than 2 bytes!");
        if (raw.front() != kFlag || raw.back() != kFlag)
            throw InvalidByteSequenceException("Invalid Byte Sequence!");
        std::vector<uint8_t> text;
        text.reserve(raw.size());
        for (size_t i = 1; i + 1 < raw.size(); ++i)
        {
            if (raw[i] == kEscape)
            {
                // An escape directly before the closing flag has no octet to restore.
                if (i + 2 >= raw.size())
                    throw InvalidByteSequenceException("Invalid Byte Sequence!");
                text.push_back(raw[++i] ^ 0x20);
            }
            else
                text.push_back(raw[i]);
        }

        int errors = 0;
        // Keeps the first message only. The weights add up to a record of the failed steps, but
        // just zero or non-zero is tested below.
        auto note = [&](const PMPP_Exception& e, int weight)
        {
            errors += weight;
            if (error && error->empty())
                *error = e.what();
        };
        const size_t n = text.size();
        try
        {
            if (n < 2)
                throw CRCException("The CRC can't be validated!");
            if (PmppFcs16(kPmppFcsInit, text.data(), n) != kPmppFcsGood)
                throw CRCException("Invalid CRC in message!");
        }
        catch (const CRCException& e)
        {
            note(e, 2);
        }
        // Guards the subtraction, which would wrap around for a text shorter than the FCS.
        const size_t body = n >= 2 ? n - 2 : 0; // octets before the FCS
        size_t addressLength = 0;
        uint16_t decoded = 0;
        try
        {
            if (body < 1)
                throw InvalidLengthException("Invalid length on buffer for HDLCAddr!");
            // Bit 0 set marks the last address octet. The encoder's carry can
            // set it in the first of two octets; the control octet's place
            // tells the two apart (no two-octet address of a station's own
            // frame has a control value as its second octet).
            bool one = (text[0] & 1) != 0;
            // Station 96 encodes as 03 01, whose first octet looks like a last one. Followed by
            // control 13, the second octet is no control value but the third is, so both are taken
            // as the address 0x0301.
            if (one && body >= 3 && !IsControl(text[1]) && IsControl(text[2]))
                one = false;
            if (one)
            {
                addressLength = 1;
                decoded = text[0];
            }
            else
            {
                if (body < 2)
                    throw InvalidLengthException("Invalid length on buffer for HDLCAddr!");
                addressLength = 2;
                decoded = static_cast<uint16_t>(text[0] * 256 + text[1]);
            }
        }
        catch (const InvalidLengthException& e)
        {
            note(e, 4);
        }
        size_t at = addressLength;
        bool information = false;
        try
        {
            if (addressLength == 0 || at >= body)
                throw PMPP_Exception("PMPP Decoding Error!", 4);
            uint8_t control = text[at++];
            // Set before the control check, so a wrong control octet is noted but the payload is
            // still read. A text that ends after a valid control octet returns false without
            // adding an error.
            information = at < body;
            if (!IsControl(control))
                throw InvalidByteSequenceException("Invalid Byte Sequence!");
        }
        catch (const PMPP_Exception& e)
        {
            note(e, 8);
        }
        if (!information)
            return false;
        uint16_t ipi = 0;
        // An odd first octet is a whole IPI, such as 0x21; an even one starts a pair, so C0 21
        // gives 0xC021 and 0xC0 is matched only as 00 C0.
        if (text[at] & 1)
            ipi = text[at++];
        else
        {
            if (at + 2 > body)
                throw InvalidLengthException("Invalid length on buffer for IPI!");
            ipi = static_cast<uint16_t>(text[at] * 256 + text[at + 1]);
            at += 2;
        }
        if (!IsIpi(ipi))
            throw InvalidByteSequenceException("Invalid IPI code!");
        payload->assign(text.begin() + static_cast<ptrdiff_t>(at),
                        text.begin() + static_cast<ptrdiff_t>(body));
        // After a noted error, such as a CRC mismatch, the payload is still delivered and the
        // result can be true; the caller sees the error in the text and in an address left
        // unwritten.
        if (errors == 0 && address)
            *address = decoded;
        return !payload->empty();
    }
    catch (const PMPP_Exception& e)
    {
        // This message replaces one noted earlier.
        payload->clear();
        if (error)
            *error = e.what();
        return false;
    }
}
