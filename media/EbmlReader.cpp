// Bounded reading of EBML master elements over libebml's element classes.
#include "media/EbmlReader.h"

#include <ebml/EbmlUnicodeString.h>
#include <matroska/KaxBlock.h>

#include <cstring>
#include <string>
#include <vector>

using namespace libebml;
using libmatroska::KaxInternalBlock;

namespace
{
// Clusters hold block groups that hold blocks; track lists hold entries
// that hold their video and audio settings. Deeper nesting is damage.
constexpr int kMaxDepth = 6;

uint64_t DataStart(const EbmlElement& element)
{
    return element.GetElementPosition() + element.HeadSize();
}

// The position behind the element when it has a known size that fits
// before `end`; 0 otherwise.
uint64_t EndWithin(const EbmlElement& element, uint64_t end)
{
    if (!element.IsFiniteSize())
        return 0;
    const uint64_t start = DataStart(element);
    if (start > end || element.GetSize() > end - start)
        return 0;
    return start + element.GetSize();
}

// Reads an EBML number with its length marker from `data`; false when it
// does not fit. `length` gets the bytes it took.
bool ReadVint(const uint8_t* data, size_t count, uint64_t& value, size_t& length)
{
    if (count == 0 || data[0] == 0)
        return false;
    length = 1;
    while (!(data[0] & (0x80 >> (length - 1))))
        ++length;
    if (length > count)
        return false;
    value = data[0] & (0xFF >> length);
    for (size_t i = 1; i < length; ++i)
        value = (value << 8) | data[i];
    return true;
}

// Whether a Matroska block's head and lacing describe frames that fit its
// data as libmatroska reads them: a track number of one or two bytes, and
// laced frame sizes that fill the data exactly, EBML-laced ones none empty.
// libmatroska gives up on any other block and loses the frames it made by
// then, so such a block is never handed to it.
bool BlockLacingFits(const uint8_t* data, size_t size)
{
    uint64_t track = 0;
    size_t at = 0;
    if (!ReadVint(data, size, track, at) || at > 2 || size - at < 3)
        return false;
    at += 2; // relative time code
    const uint8_t lacing = (data[at++] >> 1) & 3;
    if (lacing == 0)
        return true;
    if (at >= size)
        return false;
    const size_t frames = static_cast<size_t>(data[at++]) + 1;
    uint64_t sum = 0; // bytes of every frame but the last
    if (lacing == 1) // Xiph: sizes as runs of 255 ended by a smaller byte
    {
        for (size_t frame = 0; frame + 1 < frames; ++frame)
        {
            uint8_t byte = 0xFF;
            while (byte == 0xFF)
            {
                if (at >= size)
                    return false;
                byte = data[at++];
                sum += byte;
            }
        }
        return sum <= size - at;
    }
    if (lacing == 2) // fixed: equal sizes
        return (size - at) % frames == 0;
    // EBML: the first size, then signed differences; the first size is read
    // even for a single frame, which it must then fill.
    uint64_t value = 0;
    size_t length = 0;
    if (!ReadVint(data + at, size - at, value, length) || value == 0)
        return false;
    at += length;
    if (value > size - at)
        return false;
    if (frames == 1)
        return value == size - at;
    int64_t frame = static_cast<int64_t>(value);
    sum = value;
    for (size_t index = 2; index < frames; ++index)
    {
        if (!ReadVint(data + at, size - at, value, length))
            return false;
        at += length;
        const int64_t bias = (int64_t(1) << (7 * length - 1)) - 1;
        frame += static_cast<int64_t>(value) - bias;
        if (frame <= 0 || static_cast<uint64_t>(frame) > size)
            return false;
        sum += static_cast<uint64_t>(frame);
        if (sum > size - at)
            return false;
    }
    return sum <= size - at;
}

// A new master comes with default children of its mandatory classes: the
// file decides which children exist.
void DropDefaults(EbmlMaster& master)
{
    std::vector<EbmlElement*>& children = master.GetElementList();
    for (EbmlElement* child : children)
        if (!child->IsLocked())
            delete child;
    children.clear();
}

bool ReadChildren(EbmlStream& stream, EbmlMaster& master, uint64_t end, const SEbmlReadLimits& limits, int depth)
{
    DropDefaults(master);
    IOCallback& io = stream.I_O();
    uint64_t at = DataStart(master);
    while (at < end)
    {
        io.setFilePointer(static_cast<int64_t>(at), seek_beginning);
        if (io.getFilePointer() != at)
            return false;
        int upper = 0;
        EbmlElementPtr child(stream.FindNextElement(EBML_CONTEXT(&master), upper, end - at, true));
        if (!child)
            return true; // filler up to the end: nothing more to take
        // Above 0: an element of an outer level, which cannot start inside
        // a master of known size.
        if (upper > 0)
            return false;
        const uint64_t childEnd = EndWithin(*child, end);
        if (childEnd <= at)
            return false;
        if (child->IsMaster())
        {
            if (depth >= kMaxDepth ||
                !ReadChildren(stream, static_cast<EbmlMaster&>(*child), childEnd, limits, depth + 1))
                return false;
            if (master.PushElement(*child))
                child.release();
        }
        else if (!child->IsDummy() && child->GetSize() <= limits.m_largestLeaf)
        {
            io.setFilePointer(static_cast<int64_t>(DataStart(*child)), seek_beginning);
            if (auto* block = dynamic_cast<KaxInternalBlock*>(child.get()))
            {
                std::vector<uint8_t> bytes(static_cast<size_t>(child->GetSize()));
                if (!bytes.empty() && io.read(bytes.data(), bytes.size()) != bytes.size())
                    return false;
                if (!BlockLacingFits(bytes.data(), bytes.size()))
                {
                    at = childEnd;
                    continue; // passed over, as a block too large
                }
                io.setFilePointer(static_cast<int64_t>(DataStart(*child)), seek_beginning);
                block->ReadData(io, SCOPE_ALL_DATA);
            }
            else if (auto* text = dynamic_cast<EbmlUnicodeString*>(child.get()))
            {
                // libebml's own reading of a text loses its buffer when the
                // text is not UTF-8: the bytes are read here instead. As
                // there, the text ends at its first zero byte.
                std::string bytes(static_cast<size_t>(child->GetSize()), '\0');
                if (!bytes.empty() && io.read(bytes.data(), bytes.size()) != bytes.size())
                    return false;
                bytes.resize(std::strlen(bytes.c_str()));
                text->SetValueUTF8(bytes);
            }
            else
                child->ReadData(io, SCOPE_ALL_DATA);
            if (child->ValueIsSet() && master.PushElement(*child))
                child.release();
        }
        at = childEnd;
    }
    return true;
}
} // namespace

EbmlElementPtr FindEbmlElement(IOCallback& io, const EbmlCallbacks& info, uint64_t largest)
{
    try
    {
        return EbmlElementPtr(EbmlElement::FindNextID(io, info, largest));
    }
    catch (...)
    {
        return nullptr;
    }
}

bool ReadEbmlMaster(EbmlStream& stream, EbmlMaster& master, const SEbmlReadLimits& limits)
{
    const uint64_t end = EndWithin(master, limits.m_end);
    if (end == 0)
        return false;
    try
    {
        if (!ReadChildren(stream, master, end, limits, 0))
            return false;
    }
    catch (...)
    {
        return false; // libebml gave up on damaged contents
    }
    stream.I_O().setFilePointer(static_cast<int64_t>(end), seek_beginning);
    return stream.I_O().getFilePointer() == end;
}
