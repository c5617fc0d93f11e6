// The XML data binding of audit-trail documents: a tree of typed nodes that
// writes itself as element-only XML text and is filled from such text by
// XParser. Records derive from XStruct and register their members in their
// constructors; the registration order is the element order of the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class XNode
{
public:
    enum Flags : uint32_t
    {
        FlagOptional = 1, // the element may be absent from a valid document
        FlagPresent = 4,  // the element has a value or content and is written
        KindValue = 8,
        KindStruct = 16,
        KindList = 32,
    };

    virtual ~XNode() = default;
    XNode(const XNode&) = delete;
    XNode& operator=(const XNode&) = delete;

    // The first child node; none for a leaf.
    virtual XNode* FirstChild() const { return nullptr; }
    // Makes the node absent; structs clear their children, lists delete
    // their items, leaves keep their value.
    virtual void Clear() { m_flags &= ~FlagPresent; }
    // The child that an element of this name opens, or none. `hint` is the
    // element closed last, which a struct may try first.
    virtual XNode* FindChild(const char* name, XNode* hint);
    // Takes the element's UTF-8 text (none resets a leaf's value).
    virtual void SetText(const char* utf8);
    // The element's text, escaped for XML; empty for structs and lists.
    virtual void GetText(std::wstring& out) const;

    // True marks this node and every ancestor not yet present; false clears
    // this node's flag only.
    void SetPresent(bool present);
    bool IsPresent() const { return (m_flags & FlagPresent) != 0; }
    bool IsOptional() const { return (m_flags & FlagOptional) != 0; }
    uint32_t GetFlags() const { return m_flags; }
    const char* GetName() const { return m_name ? m_name : ""; }
    XNode* GetParent() const { return m_parent; }
    XNode* GetNext() const { return m_next; }

    // Appends this element, its text and its present descendants. `scratch`
    // holds the texts of the leaves on the way.
    void WriteXml(std::wstring& out, std::wstring& scratch) const;
    // The XML prolog immediately followed by this element.
    std::wstring ToXmlDocument() const;
    // ToXmlDocument as UTF-8: the bytes that are stored and sealed.
    std::string ToUtf8Document() const;
    // The first node of the whole tree holding this node that is absent
    // (and, unless `includeOptional`, not optional), in document order.
    XNode* FindMissing(bool includeOptional);

protected:
    explicit XNode(uint32_t kind) : m_flags(kind) {}
    size_t WrittenSize() const;

    friend class XStruct;
    friend class XListBase;

    const char* m_name = nullptr; // static text, never owned
    XNode* m_parent = nullptr;
    XNode* m_next = nullptr;
    uint32_t m_flags;
};

class XListBase;

class XStruct : public XNode
{
public:
    XStruct() : XNode(KindStruct) {}

    XNode* FirstChild() const override { return m_first; }
    void Clear() override;
    XNode* FindChild(const char* name, XNode* hint) override;

protected:
    // Registers an embedded member; the struct never owns it.
    void AddChild(XNode& node, const char* name, bool optional = false);
    void AddList(XListBase& list, const char* name, const char* itemName, bool optional = false);

private:
    void Append(XNode& node, const char* name, bool optional);

    XNode* m_first = nullptr;
    XNode* m_last = nullptr;
};

// The part of XList that does not depend on the item type. Items are
// allocated by the list, linked through their next-sibling field and owned
// by it.
class XListBase : public XNode
{
public:
    ~XListBase() override { DeleteItems(); }

    XNode* FirstChild() const override { return m_first; }
    void Clear() override;
    // Appends a new item when `name` is the item name; the hint is ignored.
    XNode* FindChild(const char* name, XNode* hint) override;
    const char* GetItemName() const { return m_itemName; }

protected:
    XListBase() : XNode(KindList) {}
    virtual XNode* NewItem() const = 0;
    XNode* AddNode();
    void DeleteItems();

    friend class XStruct;

    const char* m_itemName = nullptr;
    XNode* m_first = nullptr; // owned, with every node linked after it
    XNode* m_last = nullptr;
};

template <class T>
class XList : public XListBase
{
public:
    // A new empty item, neither it nor the list marked present.
    T* AddItem() { return static_cast<T*>(AddNode()); }
    T* First() const { return static_cast<T*>(m_first); }
    static T* Next(const T* item) { return static_cast<T*>(item->GetNext()); }
    size_t Count() const
    {
        size_t n = 0;
        for (XNode* p = m_first; p; p = p->GetNext())
            ++n;
        return n;
    }
    // Clears this list, then adds and assigns a copy of every item.
    void Assign(const XList& other)
    {
        Clear();
        for (T* item = other.First(); item; item = Next(item))
            AddItem()->Assign(*item);
    }

protected:
    XNode* NewItem() const override { return new T(); }
};
