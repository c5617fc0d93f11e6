/*
 * Keeps a secret in one heap buffer and overwrites it before the memory is reused or given back.
 * Assign, the move assignment and the destructor go through Clear, which wipes, and Release, which
 * wipes and then frees. The buffer may be larger than the text, so wiping goes by capacity, not by
 * length.
 */
#include "base/CSecret.h"

#include <atomic>
#include <cstring>
#include <string.h>
#include <utility>

namespace
{
std::atomic<CSecret::ReleaseObserver> g_releaseObserver{nullptr};
}

void WipeBytes(void* data, size_t size) noexcept
{
    if (data != nullptr && size != 0)
        explicit_bzero(data, size);
}

void WipeString(std::string& text) noexcept
{
    // data()[capacity()] is the terminator; the bytes before it belong to
    // the string whatever its size.
    WipeBytes(text.data(), text.capacity());
    text.clear();
}

CSecret::~CSecret()
{
    Release();
}

CSecret::CSecret(CSecret&& other) noexcept
    : m_buffer(std::move(other.m_buffer)), m_capacity(std::exchange(other.m_capacity, 0)),
      m_length(std::exchange(other.m_length, 0))
{
}

CSecret& CSecret::operator=(CSecret&& other) noexcept
{
    if (this != &other)
    {
        // Must come first: moving into m_buffer frees the old buffer without wiping it.
        Release();
        m_buffer = std::move(other.m_buffer);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

void CSecret::Assign(std::string_view text)
{
    // Assign(View().substr(2)) lands here; the Clear below would zero its source before the copy.
    if (m_buffer && text.data() >= m_buffer.get() && text.data() <= m_buffer.get() + m_capacity)
    {
        // A part of its own text: copy it out before the buffer is wiped.
        CSecret copy(text);
        *this = std::move(copy);
        return;
    }
    Clear();
    if (text.empty())
        return;
    if (!m_buffer || text.size() > m_capacity)
    {
        Release();
        m_buffer.reset(new char[text.size() + 1]);
        m_capacity = text.size();
    }
    std::memcpy(m_buffer.get(), text.data(), text.size());
    m_buffer[text.size()] = '\0';
    m_length = text.size();
}

void CSecret::Clear() noexcept
{
    // The whole buffer, since a shorter text may have replaced a longer one.
    if (m_buffer)
        WipeBytes(m_buffer.get(), m_capacity + 1);
    m_length = 0;
}

void CSecret::Release() noexcept
{
    Clear();
    if (m_buffer)
        if (ReleaseObserver observer = g_releaseObserver.load())
            observer(m_buffer.get(), m_capacity + 1);
    m_buffer.reset();
    m_capacity = 0;
}

bool CSecret::Equals(std::string_view text) const
{
    if (text.size() != m_length)
        return false;
    // volatile keeps each read in place, and the differences are collected without an early exit,
    // so the time does not show where the first differing byte lies.
    const volatile unsigned char* a = reinterpret_cast<const unsigned char*>(CStr());
    const volatile unsigned char* b = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char difference = 0;
    for (size_t i = 0; i < m_length; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

void CSecret::SetReleaseObserverForTest(ReleaseObserver observer)
{
    g_releaseObserver.store(observer);
}
