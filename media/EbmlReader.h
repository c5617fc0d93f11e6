// The one place where elements libebml creates get their owner, and where
// master elements of files of unknown origin are read with all their
// children. libebml's own EbmlMaster::Read leaves the ownership of the
// element it hands back unclear (it may already sit in a parent, or have
// been freed), leaks what it made when a child throws, and lets an element
// claim more bytes than its parent or the file holds, so a damaged size
// becomes a huge allocation. The reading here instead:
// - holds every element in a std::unique_ptr until a parent takes it;
// - takes a child only when it lies wholly inside its parent, and a master
//   only when it lies inside the bytes the caller says exist;
// - passes over a leaf larger than the caller's limit without reading it,
//   and a Matroska block whose lacing does not fit its data (libmatroska
//   would throw and lose the frames it made);
// - reads texts itself (libebml loses its buffer on text that is not
//   UTF-8, which fails the read here);
// - refuses elements of unknown size, elements that belong to an upper
//   level, and nesting deeper than a few levels;
// - turns anything libebml throws into a failure, freeing what it read.
#pragma once

#include <ebml/EbmlElement.h>
#include <ebml/EbmlMaster.h>
#include <ebml/EbmlStream.h>
#include <ebml/IOCallback.h>

#include <cstdint>
#include <memory>

using EbmlElementPtr = std::unique_ptr<libebml::EbmlElement>;

struct SEbmlReadLimits
{
    // The bytes that exist: no element may end behind this position.
    uint64_t m_end = 0;
    // Leaves with more data bytes than this are passed over unread.
    uint64_t m_largestLeaf = 0;
};

// The element at the stream's position: of the class `info` names or a
// dummy of another identifier; null when no element head follows within
// `largest` bytes, or the element's data is larger than `largest`. The
// stream stands behind the element's head.
EbmlElementPtr FindEbmlElement(libebml::IOCallback& io, const libebml::EbmlCallbacks& info, uint64_t largest);

// The element, when it is of class T; the pointer is then empty.
template <class T>
std::unique_ptr<T> TakeEbmlElement(EbmlElementPtr& element)
{
    if (!dynamic_cast<T*>(element.get()))
        return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(element.release()));
}

// Reads the children of `master` (found by FindEbmlElement) within its
// semantic context. True when every child head was sound; the stream then
// stands at the master's end. On false the master holds what was read so
// far and the stream's position is undefined.
bool ReadEbmlMaster(libebml::EbmlStream& stream, libebml::EbmlMaster& master, const SEbmlReadLimits& limits);

// The first child of class T, or null. The class is checked, not only the
// identifier: the recorders' headers share identifiers between classes.
template <class T>
T* EbmlChild(const libebml::EbmlMaster& master)
{
    for (libebml::EbmlElement* child : master.GetElementList())
        if (T* found = dynamic_cast<T*>(child))
            return found;
    return nullptr;
}
