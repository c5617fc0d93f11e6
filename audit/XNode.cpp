// Tree structure, writing and the search for missing elements of the XML
// data binding.
#include "audit/XNode.h"

#include "base/StringUtils.h"

#include <cstring>

namespace
{
constexpr wchar_t kProlog[] = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

void AppendAscii(std::wstring& out, const char* text)
{
    // The cast keeps a byte above 127 from turning negative and widening into a wrong character
    // where char is signed.
    for (; *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
}
} // namespace

XNode* XNode::FindChild(const char*, XNode*)
{
    return nullptr;
}

void XNode::SetText(const char*)
{
}

void XNode::GetText(std::wstring& out) const
{
    out.clear();
}

void XNode::SetPresent(bool present)
{
    if (!present)
    {
        m_flags &= ~FlagPresent;
        return;
    }
    // The climb stops at the first ancestor already present, relying on the ancestors above it
    // being present too. To make a struct absent use Clear, which resets its children as well.
    for (XNode* node = this; node && !node->IsPresent(); node = node->m_parent)
        node->m_flags |= FlagPresent;
}

void XNode::WriteXml(std::wstring& out, std::wstring& scratch) const
{
    out.push_back(L'<');
    AppendAscii(out, GetName());
    out.push_back(L'>');
    // One scratch string serves the whole recursion, so its text is copied to `out` before a child
    // overwrites it.
    GetText(scratch);
    out += scratch;
    for (const XNode* child = FirstChild(); child; child = child->m_next)
        if (child->IsPresent())
            child->WriteXml(out, scratch);
    out += L"</";
    AppendAscii(out, GetName());
    out.push_back(L'>');
}

size_t XNode::WrittenSize() const
{
    std::wstring text;
    GetText(text);
    // Used only to reserve memory. The tags take 5 characters besides the two names, so 9 leaves
    // some spare: <name>abc</name> is counted as 20 and takes 16.
    size_t size = text.size() + 2 * std::strlen(GetName()) + 9;
    for (const XNode* child = FirstChild(); child; child = child->m_next)
        if (child->IsPresent())
            size += child->WrittenSize();
    return size;
}

std::wstring XNode::ToXmlDocument() const
{
    std::wstring out;
    out.reserve(64 + WrittenSize());
    out = kProlog;
    std::wstring scratch;
    WriteXml(out, scratch);
    return out;
}

std::string XNode::ToUtf8Document() const
{
    return WStringToUtf8String(ToXmlDocument());
}

XNode* XNode::FindMissing(bool includeOptional)
{
    // The search covers the whole document, whichever node it is called on.
    XNode* node = this;
    while (node->m_parent)
        node = node->m_parent;
    // Document order without recursion: a node, its children, then its
    // next sibling, climbing when a subtree ends. The topmost node has no
    // siblings of interest, so the walk stops when it is climbed back to.
    XNode* top = node;
    while (node)
    {
        if (!node->IsPresent() && (includeOptional || !node->IsOptional()))
            return node;
        // Children are visited even when their parent is absent and optional, so a required member
        // of an optional struct is still reported.
        if (XNode* child = node->FirstChild())
        {
            node = child;
            continue;
        }
        while (node && node != top && !node->m_next)
            node = node->m_parent;
        if (!node || node == top)
            break;
        node = node->m_next;
    }
    return nullptr;
}

void XStruct::Clear()
{
    for (XNode* child = m_first; child; child = child->m_next)
        child->Clear();
    m_flags &= ~FlagPresent;
}

XNode* XStruct::FindChild(const char* name, XNode* hint)
{
    // When elements arrive in registration order, the match is the sibling after the one closed
    // last, found with a single comparison. A hint from another parent is rejected, and any other
    // order falls back to the full scan.
    if (hint && hint->m_parent == this && hint->m_next && std::strcmp(hint->m_next->GetName(), name) == 0)
        return hint->m_next;
    for (XNode* child = m_first; child; child = child->m_next)
        if (std::strcmp(child->GetName(), name) == 0)
            return child;
    return nullptr;
}

void XStruct::Append(XNode& node, const char* name, bool optional)
{
    // Only the pointer is kept, so the name must outlive the node.
    node.m_name = name;
    node.m_parent = this;
    node.m_next = nullptr;
    if (optional)
        node.m_flags |= FlagOptional;
    if (m_last)
        m_last->m_next = &node;
    else
        m_first = &node;
    m_last = &node;
    // A member that already holds content makes the struct present too.
    if (node.IsPresent())
        SetPresent(true);
}

void XStruct::AddChild(XNode& node, const char* name, bool optional)
{
    Append(node, name, optional);
}

void XStruct::AddList(XListBase& list, const char* name, const char* itemName, bool optional)
{
    list.m_itemName = itemName;
    Append(list, name, optional);
}

void XListBase::Clear()
{
    DeleteItems();
    m_flags &= ~FlagPresent;
}

XNode* XListBase::FindChild(const char* name, XNode*)
{
    // This lookup changes the list: each matching call appends an item, which is how repeated
    // elements become separate items.
    if (m_itemName && std::strcmp(name, m_itemName) == 0)
        return AddNode();
    return nullptr;
}

XNode* XListBase::AddNode()
{
    XNode* item = NewItem();
    item->m_name = m_itemName;
    item->m_parent = this;
    item->m_next = nullptr;
    if (m_last)
        m_last->m_next = item;
    else
        m_first = item;
    m_last = item;
    return item;
}

void XListBase::DeleteItems()
{
    XNode* item = m_first;
    // The list is emptied first, so it never points to items being deleted.
    m_first = m_last = nullptr;
    while (item)
    {
        std::unique_ptr<XNode> owned(item);
        // The next item is read while `owned` still holds the current one, which is deleted at the
        // end of the loop body.
        item = item->m_next;
    }
}
