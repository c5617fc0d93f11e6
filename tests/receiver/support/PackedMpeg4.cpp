// Packing an MPEG-4 stream the way the AVI encoders of the DivX era did.
#include "tests/receiver/support/PackedMpeg4.h"

#include <fstream>
#include <iterator>

namespace
{
// The byte after the 00 00 01 prefix that marks a picture (VOP).
constexpr uint8_t kVopCode = 0xB6;
// A user data start code and its text; the final 'p' is what decoders such as ffmpeg's take as the
// sign of packing.
const uint8_t kPackedUserData[] = {0, 0, 1, 0xB2, 'D', 'i', 'v', 'X', '5', '0', '3', 'b', '1', '3', '9', '3', 'p'};

// Gives the offset of each 00 00 01 prefix that has a byte after it, so callers may read d[sc + 3]
// unchecked. Input under four bytes gives an empty list.
std::vector<size_t> StartCodes(const Mpeg4Bytes& d)
{
    std::vector<size_t> out;
    for (size_t i = 0; i + 3 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
        {
            out.push_back(i);
            // Together with the loop's own step this passes the whole prefix.
            i += 2;
        }
    return out;
}

size_t FindVop(const Mpeg4Bytes& d)
{
    for (size_t sc : StartCodes(d))
        if (d[sc + 3] == kVopCode)
            return sc;
    // The size stands for "no VOP"; Mpeg4PictureType relies on it to fail its bounds check.
    return d.size();
}

// Reads bits from the highest of each byte down. It keeps a reference, so the bytes must outlive
// it. Past the end it yields zeros, which also ends a loop that waits for a zero bit.
class BitReader
{
public:
    BitReader(const Mpeg4Bytes& d, size_t byte) : m_d(d), m_bit(byte * 8) {}
    uint32_t Get(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++m_bit)
        {
            const size_t byte = m_bit / 8;
            const int bit = byte < m_d.size() ? (m_d[byte] >> (7 - m_bit % 8)) & 1 : 0;
            v = (v << 1) | static_cast<uint32_t>(bit);
        }
        return v;
    }

private:
    const Mpeg4Bytes& m_d;
    size_t m_bit;
};

// Holds one bit per element until Bytes packs them. Bytes adds the stuffing to the stored bits, so
// it is meant to be called once, after the last Put.
class BitWriter
{
public:
    void Put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            m_bits.push_back(static_cast<uint8_t>((value >> i) & 1));
    }
    Mpeg4Bytes Bytes()
    {
        // Stuffing to the byte boundary: a zero, then ones.
        m_bits.push_back(0);
        // 11 bits take the zero and four ones to fill two bytes; a writer already on a boundary
        // gains a whole byte, 0x7F.
        while (m_bits.size() % 8 != 0)
            m_bits.push_back(1);
        Mpeg4Bytes out;
        for (size_t i = 0; i < m_bits.size(); i += 8)
        {
            uint8_t b = 0;
            for (size_t k = 0; k < 8; ++k)
                b = static_cast<uint8_t>((b << 1) | m_bits[i + k]);
            out.push_back(b);
        }
        return out;
    }

private:
    std::vector<uint8_t> m_bits;
};

// A not-coded picture with the time of `after`, the picture it stands in
// for.
Mpeg4Bytes NotCodedPicture(const Mpeg4Bytes& after, int timeIncrementBits)
{
    const size_t vop = FindVop(after);
    BitReader in(after, vop + 4);
    BitWriter out;
    // The source's own type is read only to move past it.
    in.Get(2);
    out.Put(1, 2); // P
    // Copies a run of ones, one for each whole second, with the zero that ends it.
    for (uint32_t bit = 1; bit != 0;)
    {
        bit = in.Get(1); // modulo_time_base
        out.Put(bit, 1);
    }
    out.Put(in.Get(1), 1); // marker
    // The width must come from the same stream's VOL, or the marker and vop_coded bits after it
    // land in the wrong place.
    out.Put(in.Get(timeIncrementBits), timeIncrementBits);
    out.Put(in.Get(1), 1); // marker
    out.Put(0, 1);         // vop_coded
    // With a 5-bit increment and no whole seconds the fields take 11 bits, so the picture is 4 + 2
    // = 6 bytes.
    Mpeg4Bytes n{0, 0, 1, kVopCode};
    const Mpeg4Bytes tail = out.Bytes();
    n.insert(n.end(), tail.begin(), tail.end());
    return n;
}

// RIFF numbers are little-endian: 40 is stored as 28 00 00 00.
void Put32(Mpeg4Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put16(Mpeg4Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutId(Mpeg4Bytes& out, const char* id)
{
    out.insert(out.end(), id, id + 4);
}

Mpeg4Bytes Chunk(const char* id, const Mpeg4Bytes& data)
{
    Mpeg4Bytes out;
    PutId(out, id);
    Put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // Chunks start on even offsets, but the size field leaves the pad out: 3 bytes of data are
    // stored with size 3 and take 8 + 3 + 1 = 12.
    if (data.size() % 2 != 0)
        out.push_back(0);
    return out;
}

Mpeg4Bytes List(const char* type, const Mpeg4Bytes& data)
{
    Mpeg4Bytes body;
    PutId(body, type);
    body.insert(body.end(), data.begin(), data.end());
    return Chunk("LIST", body);
}

Mpeg4Bytes Join(const Mpeg4Bytes& a, const Mpeg4Bytes& b)
{
    Mpeg4Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}
} // namespace

// A picture ends at the next start code of whatever kind, so headers go with the picture after
// them: VOL VOP GOV VOP splits into VOL VOP and GOV VOP. Headers after the last picture are
// dropped.
std::vector<Mpeg4Bytes> SplitMpeg4Pictures(const Mpeg4Bytes& stream)
{
    std::vector<Mpeg4Bytes> pictures;
    size_t start = 0;
    bool inVop = false;
    for (size_t sc : StartCodes(stream))
    {
        if (inVop)
        {
            pictures.emplace_back(stream.begin() + static_cast<ptrdiff_t>(start), stream.begin() + static_cast<ptrdiff_t>(sc));
            start = sc;
            inVop = false;
        }
        // Tested after the closing step, since one start code can end a picture and begin the
        // next.
        if (stream[sc + 3] == kVopCode)
            inVop = true;
    }
    if (inVop)
        pictures.emplace_back(stream.begin() + static_cast<ptrdiff_t>(start), stream.end());
    return pictures;
}

int Mpeg4TimeIncrementBits(const Mpeg4Bytes& stream)
{
    for (size_t sc : StartCodes(stream))
    {
        // VOL start codes run from 0x20 to 0x2F.
        if (stream[sc + 3] < 0x20 || stream[sc + 3] > 0x2F)
            continue;
        BitReader b(stream, sc + 4);
        b.Get(1); // random_accessible_vol
        b.Get(8); // video_object_type_indication
        if (b.Get(1) != 0)
            b.Get(7); // verid, priority
        if (b.Get(4) == 15)
            b.Get(16); // pixel aspect ratio
        if (b.Get(1) != 0)
        {
            b.Get(3); // chroma format, low delay
            // More bits than the result holds, which does no harm: only the move forward counts.
            if (b.Get(1) != 0)
                b.Get(79); // VBV parameters
        }
        b.Get(2); // shape
        b.Get(1); // marker
        const uint32_t resolution = b.Get(16);
        int bits = 1;
        // Finds the bits needed for 0 to resolution - 1, at least one: 25 gives 5, as 16 is too
        // few and 32 enough.
        while (bits < 16 && (1u << bits) < resolution)
            ++bits;
        return bits;
    }
    return 0;
}

int Mpeg4PictureType(const Mpeg4Bytes& picture)
{
    const size_t vop = FindVop(picture);
    // The type is the top two bits after the start code: 0x50 gives 1, a P picture. In a packed
    // chunk the first picture decides.
    return vop + 4 < picture.size() ? picture[vop + 4] >> 6 : -1;
}

// Stream order I P B B P becomes I, P+B, B, N, P: five chunks for five pictures. Joining saves one
// chunk and the not-coded picture restores it, which keeps the count and so the timing at a fixed
// rate.
std::vector<Mpeg4Bytes> PackMpeg4Pictures(const std::vector<Mpeg4Bytes>& pictures, int timeIncrementBits)
{
    std::vector<Mpeg4Bytes> chunks;
    const size_t n = pictures.size();
    for (size_t k = 0; k < n;)
    {
        if (Mpeg4PictureType(pictures[k]) != 2 && k + 1 < n && Mpeg4PictureType(pictures[k + 1]) == 2)
        {
            chunks.push_back(Join(pictures[k], pictures[k + 1]));
            k += 2;
            while (k < n && Mpeg4PictureType(pictures[k]) == 2)
                chunks.push_back(pictures[k++]);
            // Here k is just past the run, so k - 1 is its last B picture, whose time is copied.
            chunks.push_back(NotCodedPicture(pictures[k - 1], timeIncrementBits));
        }
        else
            chunks.push_back(pictures[k++]);
    }
    return chunks;
}

bool WritePackedMpeg4Avi(const std::string& m4vPath, const std::string& aviPath, int width, int height)
{
    std::ifstream in(m4vPath, std::ios::binary);
    const Mpeg4Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int bits = Mpeg4TimeIncrementBits(stream);
    std::vector<Mpeg4Bytes> pictures = SplitMpeg4Pictures(stream);
    // An unreadable file gives an empty stream and so zero bits; leaving here also keeps front()
    // below off an empty list.
    if (bits == 0 || pictures.empty())
        return false;
    // The headers in front of the first picture, with the user data that
    // names the packing, are the stream's extra data too.
    Mpeg4Bytes& first = pictures.front();
    const size_t vop = FindVop(first);
    Mpeg4Bytes headers(first.begin(), first.begin() + static_cast<ptrdiff_t>(vop));
    headers.insert(headers.end(), std::begin(kPackedUserData), std::end(kPackedUserData));
    first = Join(headers, Mpeg4Bytes(first.begin() + static_cast<ptrdiff_t>(vop), first.end()));
    // Packing comes after the user data is added, so the first chunk carries it.
    const std::vector<Mpeg4Bytes> chunks = PackMpeg4Pictures(pictures, bits);

    const auto count = static_cast<uint32_t>(chunks.size());
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    Mpeg4Bytes avih;
    // 40000 microseconds a picture is 25 a second, matching the rate 25 over scale 1 in the stream
    // header below; 0x10 announces the index.
    for (uint32_t v : {40000u, 0u, 0u, 0x10u, count, 0u, 1u, 0u, w, h, 0u, 0u, 0u, 0u})
        Put32(avih, v);
    Mpeg4Bytes strh;
    PutId(strh, "vids");
    PutId(strh, "XVID");
    for (uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, count, 0u, 0xFFFFFFFFu, 0u})
        Put32(strh, v);
    for (uint16_t v : {uint16_t{0}, uint16_t{0}, static_cast<uint16_t>(w), static_cast<uint16_t>(h)})
        Put16(strh, v);
    Mpeg4Bytes strf;
    // The 40-byte bitmap header and the extra data behind it are counted together.
    Put32(strf, static_cast<uint32_t>(40 + headers.size()));
    Put32(strf, w);
    Put32(strf, h);
    Put16(strf, 1);
    Put16(strf, 24);
    PutId(strf, "XVID");
    for (uint32_t v : {w * h * 3, 0u, 0u, 0u, 0u})
        Put32(strf, v);
    strf.insert(strf.end(), headers.begin(), headers.end());
    const Mpeg4Bytes hdrl =
        List("hdrl", Join(Chunk("avih", avih), List("strl", Join(Chunk("strh", strh), Chunk("strf", strf)))));
    Mpeg4Bytes movi, index;
    // Index offsets count from the "movi" type, whose four bytes put the first chunk at 4. If that
    // holds 101 bytes, the next is at 4 + 8 + 101 + 1 = 114, while the index keeps the size 101.
    uint32_t offset = 4;
    for (const Mpeg4Bytes& chunk : chunks)
    {
        PutId(index, "00dc");
        Put32(index, Mpeg4PictureType(chunk) == 0 ? 0x10u : 0u);
        Put32(index, offset);
        Put32(index, static_cast<uint32_t>(chunk.size()));
        const Mpeg4Bytes c = Chunk("00dc", chunk);
        movi.insert(movi.end(), c.begin(), c.end());
        offset += static_cast<uint32_t>(c.size());
    }
    Mpeg4Bytes body;
    PutId(body, "AVI ");
    body = Join(Join(Join(body, hdrl), List("movi", movi)), Chunk("idx1", index));
    Mpeg4Bytes file;
    PutId(file, "RIFF");
    // The size leaves out the eight bytes of "RIFF" and the size field itself.
    Put32(file, static_cast<uint32_t>(body.size()));
    file = Join(file, body);
    std::ofstream out(aviPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return out.good();
}
