// The introspection tree's nodes and values.
#include "audio/InfoNode.h"

#include <sstream>

// Builds a tree of named nodes whose attributes hold values that print themselves as text. The
// typed setters pass through SetValue, which cleans the key and replaces an older value, and
// AddChild keeps the child's parent pointer and the parent's map in step. A parent deletes only
// children marked as owned and just lets go of the others. A refreshable node clears itself and
// lets its fill function build the content again.
std::string InfoValue::Text() const
{
    std::ostringstream out;
    Write(out);
    return out.str();
}

InfoNode::InfoNode(std::string name, bool owned) : m_name(std::move(name)), m_owned(owned) {}

InfoNode::~InfoNode()
{
    Clear();
    if (m_parent)
        m_parent->Detach(this);
}

void InfoNode::Detach(InfoNode* child)
{
    // Searched by pointer, not by name, so the entry is found whatever key it is under.
    for (auto it = m_children.begin(); it != m_children.end(); ++it)
        if (it->second == child)
        {
            m_children.erase(it);
            break;
        }
    child->m_parent = nullptr;
}

void InfoNode::AddChild(InfoNode* child)
{
    if (!child || child == this)
        return;
    if (child->m_parent)
        child->m_parent->Detach(child);
    auto it = m_children.find(child->m_name);
    if (it != m_children.end())
    {
        InfoNode* old = it->second;
        m_children.erase(it);
        // Cleared before the delete, or the old node's destructor would call back into this node's
        // Detach.
        old->m_parent = nullptr;
        if (old->m_owned)
            delete old;
    }
    child->m_parent = this;
    m_children[child->m_name] = child;
}

void InfoNode::AddChildNamed(const std::string& name, InfoNode* child)
{
    if (!child)
        return;
    if (child->m_parent)
        child->m_parent->Detach(child);
    child->m_name = name;
    AddChild(child);
}

void InfoNode::Clear()
{
    m_attributes.clear();
    Children children;
    // The map is emptied before any child is deleted, so a child's destructor never meets a
    // half-walked m_children.
    children.swap(m_children);
    for (auto& [name, child] : children)
    {
        child->m_parent = nullptr;
        if (child->m_owned)
            delete child;
    }
}

bool InfoNode::RemoveAttribute(const std::string& key)
{
    return m_attributes.erase(key) != 0;
}

std::string InfoNode::SanitizeKey(const std::string& key)
{
    std::string out = key;
    // Works byte by byte: "a b.c" becomes "a_b_c".
    for (char& c : out)
    {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        if (!keep)
            c = '_';
    }
    return out;
}

void InfoNode::SetValue(const std::string& key, std::unique_ptr<InfoValue> value)
{
    const std::string k = SanitizeKey(key);
    // emplace keeps an existing entry, so the old value has to go first.
    m_attributes.erase(k);
    m_attributes.emplace(k, std::move(value));
}

void InfoNode::SetString(const std::string& key, const std::string& text)
{
    SetValue(key, std::make_unique<InfoStringValue>(text));
}

void InfoNode::SetUnsigned(const std::string& key, uint64_t value)
{
    SetValue(key, std::make_unique<InfoUnsignedValue>(value));
}

void InfoNode::SetInt(const std::string& key, int64_t value)
{
    SetValue(key, std::make_unique<InfoIntValue>(value));
}

InfoNode* InfoNode::Child(const std::string& name) const
{
    auto it = m_children.find(name);
    return it == m_children.end() ? nullptr : it->second;
}

std::string InfoNode::AttributeText(const std::string& key) const
{
    auto it = m_attributes.find(key);
    return it == m_attributes.end() ? std::string() : it->second->Text();
}

bool InfoCallbackNode::Refresh()
{
    Clear();
    if (m_fill)
        m_fill(*this);
    return true;
}
