/*
 * Converts SNMP messages to BER octets and back, lists the CCTV identifiers, prints masked hex
 * traces and builds requests. Encoding runs from the inside out: the Put functions append finished
 * elements to byte vectors, because an outer element needs the length of what it holds. Decoding
 * runs from the outside in: Reader yields index ranges into the caller's data, each nested read
 * bounded by its parent's end. Any decoding error travels as an exception to DecodeMessage, which
 * turns it into false and a text. SnmpMessageBuilder needs Create before AddBinding, since Create
 * discards the previous message.
 */
#include "telemetry/SnmpMessage.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace snmp
{
namespace
{
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctets = 0x04;
constexpr uint8_t kOctetsConstructed = 0x24;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kObjectId = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kIpAddress = 0x40;
constexpr uint8_t kCounter = 0x41;
constexpr uint8_t kGauge = 0x42;
constexpr uint8_t kTimeTicks = 0x43;
constexpr uint8_t kOpaque = 0x44;
constexpr uint8_t kPduTag = 0xA0; // [0] .. [4] constructed
// Applied by both PutOid and ObjectId, so neither direction handles an identifier of more than 128
// arcs.
constexpr size_t kMaxArcs = 128;
// Read and Octets call themselves for nested elements; this bound keeps the recursion, and so the
// stack, limited whatever the input holds.
constexpr int kMaxDepth = 24;

// ---- encoding --------------------------------------------------------------

void PutTlv(Bytes* out, uint8_t tag, const Bytes& content)
{
    out->push_back(tag);
    size_t n = content.size();
    // Lengths up to 127 take one octet. Longer ones take a count octet with the top bit set, then
    // the length in big-endian order: 300 is written as 82 01 2C.
    if (n < 0x80)
        out->push_back(static_cast<uint8_t>(n));
    else
    {
        int octets = 0;
        for (size_t v = n; v != 0; v >>= 8)
            ++octets;
        out->push_back(static_cast<uint8_t>(0x80 | octets));
        for (int i = octets - 1; i >= 0; --i)
            out->push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    out->insert(out->end(), content.begin(), content.end());
}

// Counters, gauges and ticks go through the same signed form as INTEGER: 128 gives 00 80 and -129
// gives FF 7F. A counter of 2^32 - 1 therefore takes five octets, 00 FF FF FF FF, which keeps it
// positive when Integer reads it back.
void PutInteger(Bytes* out, uint8_t tag, int64_t value)
{
    Bytes content;
    int octets = 8;
    // Shortest two's complement: drop a leading octet while the next one's
    // top bit repeats it.
    while (octets > 1)
    {
        uint8_t top = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (octets - 1)));
        uint8_t next = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (octets - 2)));
        if ((top == 0x00 && !(next & 0x80)) || (top == 0xFF && (next & 0x80)))
            --octets;
        else
            break;
    }
    for (int i = octets - 1; i >= 0; --i)
        content.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    PutTlv(out, tag, content);
}

void PutOctets(Bytes* out, uint8_t tag, const std::string& s)
{
    PutTlv(out, tag, Bytes(s.begin(), s.end()));
}

bool PutOid(Bytes* out, const Oid& oid)
{
    // The first two arcs share one number, 40 * first + second, which can be split again only if
    // the second is below 40 under roots 0 and 1. Under root 2 it may be larger, and the bound
    // keeps the sum within 32 bits.
    if (oid.size() < 2 || oid.size() > kMaxArcs || oid[0] > 2 || (oid[0] < 2 && oid[1] >= 40) ||
        (oid[0] == 2 && oid[1] > 0xFFFFFFFFu - 80))
        return false;
    Bytes content;
    auto arc = [&](uint32_t v)
    {
        // Five groups of 7 bits hold any 32-bit arc. They are collected lowest first and written
        // highest first: 1206 becomes 89 36.
        uint8_t groups[5];
        int n = 0;
        // The body runs at least once, so that an arc of 0 still produces the octet 00.
        do
        {
            groups[n++] = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        // Inside the loop `n` is already the index of the group being written, so only group 0,
        // the last one out, lacks the continuation bit.
        while (n-- > 0)
            content.push_back(static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0)));
    };
    // For 1.3 this writes 43, the single octet 2B.
    arc(oid[0] * 40 + oid[1]);
    for (size_t i = 2; i < oid.size(); ++i)
        arc(oid[i]);
    PutTlv(out, kObjectId, content);
    return true;
}

// The list is built apart and appended last, so a binding that cannot be encoded leaves `out` as
// it was. An empty list still gives the sequence 30 00.
bool PutBindings(Bytes* out, const VarBindList& list)
{
    Bytes all;
    for (const VarBind& bind : list)
    {
        Bytes one;
        if (!PutOid(&one, bind.name))
            return false;
        const ObjectSyntax& v = bind.value;
        switch (v.kind)
        {
        case ObjectSyntax::Number:
            PutInteger(&one, kInteger, v.number);
            break;
        case ObjectSyntax::String:
            PutOctets(&one, kOctets, v.octets);
            break;
        case ObjectSyntax::Object:
            if (!PutOid(&one, v.object))
                return false;
            break;
        case ObjectSyntax::Empty:
            PutTlv(&one, kNull, {});
            break;
        case ObjectSyntax::Address:
            if (v.octets.size() != 4)
                return false;
            PutOctets(&one, kIpAddress, v.octets);
            break;
        case ObjectSyntax::Counter:
            PutInteger(&one, kCounter, v.number);
            break;
        case ObjectSyntax::Gauge:
            PutInteger(&one, kGauge, v.number);
            break;
        case ObjectSyntax::Ticks:
            PutInteger(&one, kTimeTicks, v.number);
            break;
        case ObjectSyntax::Arbitrary:
            PutOctets(&one, kOpaque, v.octets);
            break;
        default:
            return false;
        }
        PutTlv(&all, kSequence, one);
    }
    PutTlv(out, kSequence, all);
    return true;
}

// ---- decoding --------------------------------------------------------------

struct DecodeError
{
    int code;
    // Points at a string literal, so it stays valid after the stack has unwound.
    const char* text;
};

// Being noreturn, it can end a path such as the default case of Value with no return value after
// it. Call it only beneath the try block of DecodeMessage, the one place that catches DecodeError.
[[noreturn]] void Fail(int code, const char* text)
{
    throw DecodeError{code, text};
}

const char* const kMissing = "ERROR - SEQUENCE is missing non-optional elmt.";
const char* const kBadChoice = "ERROR - unexpected tag in CHOICE";
const char* const kDiscrepancy = "ERROR - Length discrepancy on sequence.";
const char* const kShort = "ERROR - unexpected end of data.";

// Holds indexes into the Reader's data, not a copy. For an indefinite length, `end` stops before
// the two end-of-contents octets, so loops over the content never meet them.
struct Tlv
{
    uint8_t tag = 0;
    size_t begin = 0; // content
    size_t end = 0;
};

// Keeps only the pointer, not the length, so callers must pass a limit that lies within the data.
// Methods taking a position by reference advance it, which is how callers step from one component
// to the next.
class Reader
{
public:
    explicit Reader(const uint8_t* data) : m_data(data) {}

    // One element from `pos` (not past `limit`); moves `pos` past it.
    Tlv Read(size_t& pos, size_t limit, int depth) const
    {
        if (depth > kMaxDepth)
            Fail(-101, "ERROR - nesting too deep.");
        if (pos >= limit)
            Fail(-102, kShort);
        Tlv t;
        t.tag = m_data[pos++];
        // Five set low bits announce a tag number continued in further octets, which the one-octet
        // `tag` cannot hold.
        if ((t.tag & 0x1F) == 0x1F)
            Fail(-103, "ERROR - tag number too large.");
        if (pos >= limit)
            Fail(-102, kShort);
        uint8_t first = m_data[pos++];
        if (first < 0x80)
        {
            // Compares with what is left instead of adding to `pos`; `pos` is at most `limit`
            // here, so the subtraction cannot wrap.
            if (first > limit - pos)
                Fail(-104, "ERROR - length beyond the data.");
            t.begin = pos;
            t.end = pos + first;
            pos = t.end;
            return t;
        }
        // Indefinite length: nested elements are walked until 00 00 stands where a tag would. A
        // primitive value is refused because its own zeros could not be told from that mark.
        // Reading 30 80 05 00 00 00 from index 0 gives begin 2, end 4 and `pos` 6.
        if (first == 0x80)
        {
            if (!(t.tag & 0x20))
                Fail(-105, "ERROR - indefinite length on a primitive value.");
            t.begin = pos;
            for (;;)
            {
                if (pos >= limit)
                    Fail(-102, kShort);
                if (m_data[pos] == 0)
                {
                    if (pos + 1 >= limit)
                        Fail(-102, kShort);
                    if (m_data[pos + 1] != 0)
                        Fail(-106, "Warning - second octet of EOC not zero");
                    t.end = pos;
                    pos += 2;
                    return t;
                }
                // Read only to get past the element; its range is dropped, and whoever decodes the
                // content reads it again.
                Read(pos, limit, depth + 1);
            }
        }
        int octets = first & 0x7F;
        // Four octets keep `n` within 32 bits, so the shifts below lose nothing: 82 01 2C yields
        // (1 << 8) | 2C = 300.
        if (octets > 4)
            Fail(-107, "ERROR - length too long.");
        size_t n = 0;
        for (int i = 0; i < octets; ++i)
        {
            if (pos >= limit)
                Fail(-102, kShort);
            n = (n << 8) | m_data[pos++];
        }
        if (n > limit - pos)
            Fail(-104, "ERROR - length beyond the data.");
        t.begin = pos;
        t.end = pos + n;
        pos = t.end;
        return t;
    }

    // The next component of a sequence whose content ends at `end`; it must
    // carry `tag`.
    Tlv Component(size_t& pos, size_t end, uint8_t tag, int depth) const
    {
        if (pos >= end)
            Fail(-108, kMissing);
        Tlv t = Read(pos, end, depth);
        if (t.tag != tag)
            Fail(-108, kMissing);
        return t;
    }

    int64_t Integer(const Tlv& t) const
    {
        size_t n = t.end - t.begin;
        if (n == 0 || n > 8)
            Fail(-109, "AsnInt::BDec: ERROR - integer of bad length");
        // Starting from all ones for a negative value sign-extends it as octets are shifted in: FF
        // 7F gives -129, while 00 80 gives 128.
        uint64_t v = (m_data[t.begin] & 0x80) ? ~uint64_t{0} : 0;
        for (size_t i = t.begin; i < t.end; ++i)
            v = (v << 8) | m_data[i];
        return static_cast<int64_t>(v);
    }

    // A primitive or constructed OCTET STRING's octets.
    void Octets(const Tlv& t, std::string* out, int depth) const
    {
        // `out` is appended to and never cleared, which lets the pieces of a constructed string
        // join up in order; the outermost caller must pass it empty.
        if (!(t.tag & 0x20))
        {
            out->append(reinterpret_cast<const char*>(m_data + t.begin), t.end - t.begin);
            return;
        }
        for (size_t pos = t.begin; pos < t.end;)
        {
            Tlv part = Read(pos, t.end, depth + 1);
            // A piece needs the same tag number as the whole but may be constructed itself, so the
            // constructed bit is masked off on both sides.
            if ((part.tag & ~0x20) != (t.tag & ~0x20))
                Fail(-110, "AsnOcts::BDec: ERROR - wrong tag");
            Octets(part, out, depth + 1);
        }
    }

    // Reverses PutOid: each octet adds 7 bits and a clear top bit closes the arc. 2B 06 01 gives
    // 43, 6 and 1, and so 1.3.6.1.
    Oid ObjectId(const Tlv& t) const
    {
        Oid oid;
        if (t.begin == t.end)
            Fail(-111, "AsnOid::BDec: ERROR - empty identifier");
        uint64_t v = 0;
        bool firstArc = true;
        for (size_t i = t.begin; i < t.end; ++i)
        {
            v = (v << 7) | (m_data[i] & 0x7F);
            // Tested after every octet, so the 64-bit accumulator cannot overflow however long an
            // arc runs.
            if (v > 0xFFFFFFFFu)
                Fail(-112, "AsnOid::BDec: ERROR - arc too large");
            if (m_data[i] & 0x80)
                continue;
            if (oid.size() + 2 > kMaxArcs)
                Fail(-113, "AsnOid::BDec: ERROR - too many arcs");
            if (firstArc)
            {
                // Undoes the merging of the first two arcs: 43 gives 1.3, and 120 gives 2.40
                // because everything from 80 up belongs to root 2.
                uint32_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
                oid.push_back(a);
                oid.push_back(static_cast<uint32_t>(v - 40 * a));
                firstArc = false;
            }
            else
                oid.push_back(static_cast<uint32_t>(v));
            v = 0;
        }
        // An arc whose closing octet is absent was never added to `oid`; without this test a
        // shortened identifier would be returned as valid.
        if (m_data[t.end - 1] & 0x80)
            Fail(-114, "AsnOid::BDec: ERROR - unfinished arc");
        return oid;
    }

    // Maps each tag to the kind that PutBindings writes with it and fills only the field that kind
    // uses. String, address and arbitrary values are also taken in constructed form, the tag with
    // 0x20 added.
    ObjectSyntax Value(const Tlv& t, int depth) const
    {
        ObjectSyntax v;
        switch (t.tag)
        {
        case kInteger:
            v.kind = ObjectSyntax::Number;
            v.number = Integer(t);
            break;
        case kOctets:
        case kOctetsConstructed:
            v.kind = ObjectSyntax::String;
            Octets(t, &v.octets, depth);
            break;
        case kObjectId:
            v.kind = ObjectSyntax::Object;
            v.object = ObjectId(t);
            break;
        case kNull:
            if (t.end != t.begin)
                Fail(-115, "AsnNull::BDec: ERROR - NULL with content");
            v.kind = ObjectSyntax::Empty;
            break;
        case kIpAddress:
        case kIpAddress | 0x20:
            v.kind = ObjectSyntax::Address;
            Octets(t, &v.octets, depth);
            break;
        case kCounter:
            v.kind = ObjectSyntax::Counter;
            v.number = Integer(t);
            break;
        case kGauge:
            v.kind = ObjectSyntax::Gauge;
            v.number = Integer(t);
            break;
        case kTimeTicks:
            v.kind = ObjectSyntax::Ticks;
            v.number = Integer(t);
            break;
        case kOpaque:
        case kOpaque | 0x20:
            v.kind = ObjectSyntax::Arbitrary;
            Octets(t, &v.octets, depth);
            break;
        default:
            // One binding of an unlisted type rejects the whole message, not just that binding.
            Fail(-116, kBadChoice);
        }
        return v;
    }

    VarBindList Bindings(const Tlv& list, int depth) const
    {
        VarBindList out;
        for (size_t pos = list.begin; pos < list.end;)
        {
            Tlv bind = Read(pos, list.end, depth + 1);
            if (bind.tag != kSequence)
                Fail(-117, "VarBind::BDec: ERROR - wrong tag");
            size_t at = bind.begin;
            VarBind vb;
            vb.name = ObjectId(Component(at, bind.end, kObjectId, depth + 2));
            // Without this test Read would also fail, but would report an unexpected end instead
            // of a missing element.
            if (at >= bind.end)
                Fail(-108, kMissing);
            vb.value = Value(Read(at, bind.end, depth + 2), depth + 2);
            // A binding is exactly one name and one value; octets left over inside its sequence
            // are an error.
            if (at != bind.end)
                Fail(-118, kDiscrepancy);
            out.push_back(std::move(vb));
        }
        return out;
    }

    // The statements follow the order on the wire, since each Component call moves `at` on to the
    // next field; they cannot be reordered. Choices 0 to 3 share this layout.
    void Pdu(const Tlv& t, PDU* pdu, int depth) const
    {
        size_t at = t.begin;
        pdu->requestId = Integer(Component(at, t.end, kInteger, depth));
        pdu->errorStatus = Integer(Component(at, t.end, kInteger, depth));
        pdu->errorIndex = Integer(Component(at, t.end, kInteger, depth));
        pdu->variableBindings = Bindings(Component(at, t.end, kSequence, depth), depth);
        if (at != t.end)
            Fail(-118, kDiscrepancy);
    }

    void Trap(const Tlv& t, Trap_PDU* trap, int depth) const
    {
        size_t at = t.begin;
        trap->enterprise = ObjectId(Component(at, t.end, kObjectId, depth));
        // Component compares the whole tag, so the address must be primitive here, unlike one
        // inside a binding.
        Tlv address = Component(at, t.end, kIpAddress, depth);
        trap->agentAddr.clear();
        Octets(address, &trap->agentAddr, depth);
        trap->genericTrap = Integer(Component(at, t.end, kInteger, depth));
        trap->specificTrap = Integer(Component(at, t.end, kInteger, depth));
        trap->timeStamp = Integer(Component(at, t.end, kTimeTicks, depth));
        trap->variableBindings = Bindings(Component(at, t.end, kSequence, depth), depth);
        if (at != t.end)
            Fail(-118, kDiscrepancy);
    }

private:
    const uint8_t* m_data;
};
} // namespace

std::string OidText(const Oid& oid)
{
    std::string s;
    for (size_t i = 0; i < oid.size(); ++i)
    {
        if (i)
            s += '.';
        s += std::to_string(oid[i]);
    }
    return s;
}

// The result is also 0 for an unknown choice, a null buffer, an identifier PutOid refuses or an
// address without four octets. The size is checked once the message is complete, so `buffer` is
// never partly written.
size_t EncodeMessage(const Message& message, uint8_t* buffer, size_t capacity)
{
    Bytes pdu;
    if (message.choice == trap)
    {
        const Trap_PDU& t = message.trap;
        if (t.agentAddr.size() != 4 || !PutOid(&pdu, t.enterprise))
            return 0;
        PutOctets(&pdu, kIpAddress, t.agentAddr);
        PutInteger(&pdu, kInteger, t.genericTrap);
        PutInteger(&pdu, kInteger, t.specificTrap);
        PutInteger(&pdu, kTimeTicks, t.timeStamp);
        if (!PutBindings(&pdu, t.variableBindings))
            return 0;
    }
    else if (message.choice >= getRequest && message.choice <= setRequest)
    {
        PutInteger(&pdu, kInteger, message.pdu.requestId);
        PutInteger(&pdu, kInteger, message.pdu.errorStatus);
        PutInteger(&pdu, kInteger, message.pdu.errorIndex);
        if (!PutBindings(&pdu, message.pdu.variableBindings))
            return 0;
    }
    else
        return 0;
    Bytes content;
    PutInteger(&content, kInteger, message.version);
    PutOctets(&content, kOctets, message.community);
    // The choice number is added to the tag: setRequest, 3, gives A3.
    PutTlv(&content, static_cast<uint8_t>(kPduTag + message.choice), pdu);
    Bytes all;
    PutTlv(&all, kSequence, content);
    if (buffer == nullptr || all.size() > capacity)
        return 0;
    std::memcpy(buffer, all.data(), all.size());
    return all.size();
}

bool DecodeMessage(const uint8_t* data, size_t length, Message* message, std::string* error)
{
    if (error)
        error->clear();
    try
    {
        if (data == nullptr || length == 0)
            Fail(-102, kShort);
        Reader r(data);
        size_t pos = 0;
        if (data[0] != kSequence)
            Fail(-100, "Message::BDec: ERROR - wrong tag");
        Tlv m = r.Read(pos, length, 0);
        // Decoding fills a local that is moved out at the very end, so a failure leaves the
        // caller's message unchanged.
        Message out;
        size_t at = m.begin;
        out.version = r.Integer(r.Component(at, m.end, kInteger, 1));
        if (at >= m.end)
            Fail(-108, kMissing);
        Tlv community = r.Read(at, m.end, 1);
        if (community.tag != kOctets && community.tag != kOctetsConstructed)
            Fail(-108, kMissing);
        r.Octets(community, &out.community, 1);
        if (at >= m.end)
            Fail(-108, kMissing);
        Tlv pdu = r.Read(at, m.end, 1);
        // Only A0 to A4 pass, so the cast below always yields a named choice.
        if (pdu.tag < kPduTag || pdu.tag > kPduTag + trap)
            Fail(-119, kBadChoice);
        out.choice = static_cast<PduChoice>(pdu.tag - kPduTag);
        if (out.choice == trap)
            r.Trap(pdu, &out.trap, 2);
        else
            r.Pdu(pdu, &out.pdu, 2);
        if (at != m.end)
            Fail(-118, kDiscrepancy);
        *message = std::move(out);
        return true;
    }
    catch (const DecodeError& e)
    {
        if (error)
            *error = e.text;
        return false;
    }
}
} // namespace snmp

namespace NTCIPObjects
{
snmp::Oid Cctv(std::initializer_list<uint32_t> arcs)
{
    snmp::Oid oid{1, 3, 6, 1, 4, 1, 1206, 4, 2, 7};
    oid.insert(oid.end(), arcs);
    return oid;
}

// Built on the first call by the initializer of a function-local static, which C++ runs once even
// when threads race; later calls return the same vector.
const std::vector<snmp::Oid>& All()
{
    static const std::vector<snmp::Oid> all = []
    {
        // 2.45 stands here twice, so a value does not identify one position in the list.
        std::vector<snmp::Oid> v{{2, 45},         {2, 45},           {1, 3},          {1, 3, 6},
                                 {1, 3, 6, 1},    {1, 3, 6, 1, 1},   {1, 3, 6, 1, 2}, {1, 3, 6, 1, 3},
                                 {1, 3, 6, 1, 4}, {1, 3, 6, 1, 4, 1}};
        // Each group: its node, then its leaves 1..n.
        auto group = [&](uint32_t node, uint32_t leaves)
        {
            v.push_back(Cctv({node}));
            for (uint32_t i = 1; i <= leaves; ++i)
                v.push_back(Cctv({node, i}));
        };
        // Adds 13 entries: the node ending in 7.1, then 7.1.1 to 7.1.12.
        group(1, 12);
        group(2, 5);
        group(3, 2);
        group(4, 10);
        group(5, 6);
        group(6, 10);
        group(7, 4);
        group(8, 3);
        v.push_back(Cctv({9}));
        v.push_back(Cctv({9, 1}));
        v.push_back(Cctv({9, 2}));
        v.push_back(Cctv({9, 2, 1}));
        for (uint32_t i = 1; i <= 6; ++i)
            v.push_back(Cctv({9, 2, 1, i}));
        v.push_back(Cctv({10}));
        v.push_back(Cctv({10, 1}));
        v.push_back(Cctv({10, 2}));
        v.push_back(Cctv({10, 2, 1}));
        for (uint32_t i = 1; i <= 8; ++i)
            v.push_back(Cctv({10, 2, 1, i}));
        v.push_back(Cctv({10, 3}));
        v.push_back(Cctv({10, 4}));
        group(11, 2);
        return v;
    }();
    return all;
}
} // namespace NTCIPObjects

// Scans from left to right without overlapping matches: with the secret "ab", the octets 04 02 61
// 62 give "04 02 ** ** ".
std::string MaskedHexTrace(const uint8_t* data, size_t length, const std::string& secret)
{
    std::string out;
    out.reserve(length * 3);
    const size_t s = secret.size();
    char hex[4];
    for (size_t i = 0; i < length;)
    {
        // The length test keeps memcmp inside the data. An empty secret must be excluded, as it
        // would match everywhere and `i` would never advance.
        if (s != 0 && length - i >= s && std::memcmp(data + i, secret.data(), s) == 0)
        {
            for (size_t k = 0; k < s; ++k)
                out += "** ";
            i += s;
            continue;
        }
        std::snprintf(hex, sizeof hex, "%02X ", data[i]);
        out += hex;
        ++i;
    }
    return out;
}

namespace
{
// Atomic, so builders used on different threads draw different ids.
std::atomic<uint32_t> g_requestCounter{0};
}

SnmpMessageBuilder::SnmpMessageBuilder(std::string community) : m_community(std::move(community)) {}

// Dropping the old message also invalidates value pointers that AddBinding returned for it. A
// refused type leaves that message in place.
bool SnmpMessageBuilder::Create(int requestType)
{
    if (requestType < snmp::getRequest || requestType > snmp::trap)
        return false;
    m_message = snmp::Message();
    m_message.version = 0;
    m_message.community = m_community;
    m_message.choice = static_cast<snmp::PduChoice>(requestType);
    // The first id of a process is 1. A trap has no request id and uses up no number.
    if (requestType != snmp::trap)
        m_message.pdu.requestId = static_cast<int32_t>(++g_requestCounter);
    return true;
}

// The pointer leads into a vector that the next AddBinding may reallocate, so fill the value
// before adding another. The name is not checked here; one that cannot be encoded shows up later
// as 0 from Encode.
snmp::ObjectSyntax* SnmpMessageBuilder::AddBinding(const snmp::Oid& name, int kind)
{
    if (kind < snmp::ObjectSyntax::Number || kind > snmp::ObjectSyntax::Empty)
        return nullptr;
    snmp::VarBindList& list =
        m_message.choice == snmp::trap ? m_message.trap.variableBindings : m_message.pdu.variableBindings;
    snmp::VarBind bind;
    bind.name = name;
    bind.value.kind = static_cast<snmp::ObjectSyntax::Kind>(kind);
    list.push_back(std::move(bind));
    return &list.back().value;
}
