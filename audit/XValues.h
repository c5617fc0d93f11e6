// The value leaves of the XML data binding: strings, integers, booleans,
// IPv4 addresses, GUIDs, date-times and audit action types. Each is one
// leaf element whose text is its value.
#pragma once

#include "audit/XNode.h"

#include <cstdint>
#include <string>

class XValue : public XNode
{
protected:
    XValue() : XNode(KindValue) {}
    // Marks present or absent as the source leaf is, for Assign.
    bool TakePresence(const XValue& other);
};

class XString : public XValue
{
public:
    void SetText(const char* utf8) override;
    void GetText(std::wstring& out) const override;
    void SetValue(const std::wstring& value);
    void SetValueUtf8(const std::string& utf8);
    // Empties the value and leaves the flags as they are.
    void EmptyValue() { m_value.clear(); }
    const std::wstring& GetValue() const { return m_value; }
    std::string GetValueUtf8() const;
    void Assign(const XString& other);

private:
    std::wstring m_value;
};

// 32 bits, written unsigned ("%u"), read as a signed or unsigned decimal.
class XInt : public XValue
{
public:
    void SetText(const char* utf8) override;
    void GetText(std::wstring& out) const override;
    void SetValue(int32_t value);
    int32_t GetValue() const { return m_value; }
    void Assign(const XInt& other);

private:
    int32_t m_value = 0;
};

class XInt64 : public XValue
{
public:
    void SetText(const char* utf8) override;
    void GetText(std::wstring& out) const override;
    void SetValue(int64_t value);
    int64_t GetValue() const { return m_value; }
    void Assign(const XInt64& other);

private:
    int64_t m_value = 0;
};

// "true" or "false"; any text other than exactly "true" reads as false.
class XBool : public XValue
{
public:
    void SetText(const char* utf8) override;
    void GetText(std::wstring& out) const override;
    void SetValue(bool value);
    bool GetValue() const { return m_value; }
    void Assign(const XBool& other);

private:
    bool m_value = false;
};

// IPv4 address held in network byte order, written dotted decimal; an
// unparsable text stores the all-ones address.
class XIpAddress : public XValue
{
public:
    void SetText(const char* utf8) override;
    void GetText(std::wstring& out) const override;
    void SetValue(uint32_t networkOrder);
    uint32_t GetValue() const { return m_value; }
    void Assign(const XIpAddress& other);

private:
    uint32_t m_value = 0;
};

struct SGuid
{
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    bool operator==(const SGuid&) const = default;
};

// "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}"; a text of another
// form leaves the leaf unchanged.
class XGuid : public XValue
{
public:
    void SetText(const char* utf8) override;
    void GetText(std::wstring& out) const override;
    void SetValue(const SGuid& value);
    const SGuid& GetValue() const { return m_value; }
    void Assign(const XGuid& other);
    // Parses the braced text form; false when it does not match.
    static bool ParseGuid(const char* text, SGuid& out);

private:
    SGuid m_value;
};

// Seconds since 1970-01-01 UTC, 64 bits, written as "%Y-%m-%d %H:%M:%S" of
// the UTC time. A time before 1970 is written with an empty text, so it
// reads back absent.
class XDateTime : public XValue
{
public:
    void SetText(const char* utf8) override;
    void GetText(std::wstring& out) const override;
    void SetValue(int64_t unixSeconds);
    int64_t GetValue() const { return m_value; }
    void Assign(const XDateTime& other);

private:
    int64_t m_value = 0;
};

struct SActionTypeEntry
{
    const char* xmlText;
    const char* displayText;
};

// Index 0 to 31 into the table of audit action types.
class XActionType : public XValue
{
public:
    static constexpr int kCount = 32;
    enum : int32_t
    {
        Unknown = 0,
        Download = 1,
        Extract = 2,
        Snapshot = 3,
    };

    void SetText(const char* utf8) override;
    void GetText(std::wstring& out) const override;
    void GetDisplayText(std::wstring& out) const;
    static void GetTable(const SActionTypeEntry*& entries, int& count);
    void SetValue(int32_t index);
    int32_t GetValue() const { return m_value; }
    void Assign(const XActionType& other);

private:
    int32_t m_value = 0;
};
