// The audio objects' introspection tree: named nodes with children by name
// and attributes whose values print as text. A refreshable node is emptied
// and refilled by its owner on request. Nothing in the program reads the
// tree; a diagnostics reader walks it. The tree has no lock of its own: a
// refresh takes the owner's locks while it reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

// An attribute's value, written as text through a narrow stream.
class InfoValue
{
public:
    virtual ~InfoValue() = default;
    virtual void Write(std::ostream& out) const = 0;
    std::string Text() const;
};

class InfoStringValue : public InfoValue
{
public:
    explicit InfoStringValue(std::string text) : m_text(std::move(text)) {}
    void Write(std::ostream& out) const override { out << m_text; }

private:
    std::string m_text;
};

class InfoUnsignedValue : public InfoValue
{
public:
    explicit InfoUnsignedValue(uint64_t value) : m_value(value) {}
    void Write(std::ostream& out) const override { out << m_value; }

private:
    uint64_t m_value;
};

class InfoIntValue : public InfoValue
{
public:
    explicit InfoIntValue(int64_t value) : m_value(value) {}
    void Write(std::ostream& out) const override { out << m_value; }

private:
    int64_t m_value;
};

class InfoNode
{
public:
    using Attributes = std::map<std::string, std::unique_ptr<InfoValue>>;
    using Children = std::map<std::string, InfoNode*>;

    // `owned`: the node is deleted by its parent's Clear.
    explicit InfoNode(std::string name = "<unknown>", bool owned = false);
    // Clears the node and takes it out of its parent.
    virtual ~InfoNode();
    InfoNode(const InfoNode&) = delete;
    InfoNode& operator=(const InfoNode&) = delete;

    // Refills the node from its owner; the plain node has nothing to do.
    virtual bool Refresh() { return true; }

    // The child's parent becomes this node; it is entered under its own
    // name, in place of a child of that name (deleted when owned).
    void AddChild(InfoNode* child);
    // Renames the child first.
    void AddChildNamed(const std::string& name, InfoNode* child);
    // Drops every attribute; deletes owned children and detaches the others.
    void Clear();
    bool RemoveAttribute(const std::string& key);
    void SetString(const std::string& key, const std::string& text);
    void SetUnsigned(const std::string& key, uint64_t value);
    void SetInt(const std::string& key, int64_t value);

    const std::string& Name() const { return m_name; }
    InfoNode* Parent() const { return m_parent; }
    InfoNode* Child(const std::string& name) const;
    const Children& GetChildren() const { return m_children; }
    const Attributes& GetAttributes() const { return m_attributes; }
    // The attribute's text; empty when there is none.
    std::string AttributeText(const std::string& key) const;

    // Letters, digits, "-" and "_" stay; every other character becomes "_".
    static std::string SanitizeKey(const std::string& key);

private:
    void Detach(InfoNode* child);
    void SetValue(const std::string& key, std::unique_ptr<InfoValue> value);

    std::string m_name;
    bool m_owned;
    InfoNode* m_parent = nullptr;
    Children m_children;
    Attributes m_attributes;
};

// A node its owner fills on request: Refresh clears it and calls the
// owner's operation with the node.
class InfoCallbackNode : public InfoNode
{
public:
    using Fill = std::function<void(InfoNode&)>;
    InfoCallbackNode(std::string name, Fill fill, bool owned = false)
        : InfoNode(std::move(name), owned), m_fill(std::move(fill))
    {
    }
    bool Refresh() override;

private:
    Fill m_fill;
};
