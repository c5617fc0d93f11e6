// A secret (a password) held in memory that wipes itself: its bytes are
// overwritten, by a write the compiler may not drop, whenever they are
// replaced, cleared or destroyed. It never turns into a std::string by
// itself; code that must hand the text on reads it through View() or
// CStr() for the duration of the call. Comparison takes the same time
// whatever the bytes. Move-only; Copy() makes an explicit duplicate.
//
// Threads: like a value; no sharing without the owner's lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class CSecret
{
public:
    CSecret() = default;
    explicit CSecret(std::string_view text) { Assign(text); }
    ~CSecret();
    CSecret(CSecret&& other) noexcept;
    CSecret& operator=(CSecret&& other) noexcept;
    CSecret(const CSecret&) = delete;
    CSecret& operator=(const CSecret&) = delete;

    CSecret Copy() const { return CSecret(View()); }
    // Replaces the text; the old bytes are wiped first. The buffer is kept
    // when the new text fits.
    void Assign(std::string_view text);
    // Wipes the text; the buffer stays allocated (and zero) until the next
    // Assign or the destructor.
    void Clear() noexcept;

    std::string_view View() const { return {CStr(), m_length}; }
    // NUL-terminated; "" when empty.
    const char* CStr() const { return m_buffer ? m_buffer.get() : ""; }
    size_t Size() const { return m_length; }
    bool Empty() const { return m_length == 0; }

    // Constant time in the bytes (the length is not hidden).
    bool Equals(std::string_view text) const;
    bool operator==(const CSecret& other) const { return Equals(other.View()); }

    // Test hook: called with the whole buffer (terminator included) just
    // before it is freed, after it was wiped. Null (the default): nothing.
    using ReleaseObserver = void (*)(const char* buffer, size_t size);
    static void SetReleaseObserverForTest(ReleaseObserver observer);
    // Test hook: the buffer's bytes (capacity + 1 of them), wiped or not.
    std::string_view RawBufferForTest() const { return {m_buffer.get(), m_buffer ? m_capacity + 1 : 0}; }

private:
    void Release() noexcept;

    std::unique_ptr<char[]> m_buffer; // m_capacity + 1 bytes
    size_t m_capacity = 0;
    size_t m_length = 0;
};

// Overwrites a string's whole capacity (a shorter text may have replaced a
// longer one) and empties it.
void WipeString(std::string& text) noexcept;
// Overwrites `size` bytes at `data` by a write the compiler keeps.
void WipeBytes(void* data, size_t size) noexcept;
