#include "receiver/RcvPasswordStore.h"

#include "receiver/RcvResult.h"

#include <cstring>
#include <string.h>
#include <utility>

CRcvSecret::CRcvSecret(const char* text, size_t length) : m_text(new char[length + 1]), m_length(length)
{
    std::memcpy(m_text.get(), text, length);
    m_text[length] = '\0';
}

CRcvSecret::~CRcvSecret()
{
    Wipe();
}

CRcvSecret::CRcvSecret(CRcvSecret&& other) noexcept
    : m_text(std::move(other.m_text)), m_length(std::exchange(other.m_length, 0))
{
}

CRcvSecret& CRcvSecret::operator=(CRcvSecret&& other) noexcept
{
    if (this != &other)
    {
        Wipe();
        m_text = std::move(other.m_text);
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

void CRcvSecret::Wipe()
{
    if (m_text)
        explicit_bzero(m_text.get(), m_length + 1);
    m_text.reset();
    m_length = 0;
}

void RcvWipeString(std::string& text)
{
    // The whole capacity: a shorter text may have overwritten a longer one.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

CRcvPasswordStore::~CRcvPasswordStore()
{
    WipeAll();
}

int32_t CRcvPasswordStore::TestAndStore(const std::string& normalisedName, const char* password,
                                        const Tester& test)
{
    if (password == nullptr)
        return RcvIncorrectParameter;
    const int32_t result = test(normalisedName, password);
    if (result == RcvOk)
        Store(normalisedName, password);
    return result;
}

void CRcvPasswordStore::Store(const std::string& normalisedName, const char* password)
{
    CRcvSecret secret(password, std::strlen(password));
    std::scoped_lock lock(m_lock);
    // Move-assignment wipes the password replaced.
    m_passwords[normalisedName] = std::move(secret);
}

bool CRcvPasswordStore::Find(const std::string& normalisedName, CRcvSecret* password) const
{
    std::scoped_lock lock(m_lock);
    const auto found = m_passwords.find(normalisedName);
    if (found == m_passwords.end())
        return false;
    if (password != nullptr)
        *password = CRcvSecret(found->second.c_str(), found->second.size());
    return true;
}

bool CRcvPasswordStore::Has(const std::string& normalisedName) const
{
    return Find(normalisedName, nullptr);
}

bool CRcvPasswordStore::Forget(const std::string& normalisedName)
{
    CRcvSecret dropped;
    std::scoped_lock lock(m_lock);
    const auto found = m_passwords.find(normalisedName);
    if (found == m_passwords.end())
        return false;
    dropped = std::move(found->second);
    m_passwords.erase(found);
    return true;
}

void CRcvPasswordStore::WipeAll()
{
    std::scoped_lock lock(m_lock);
    for (auto& entry : m_passwords)
        entry.second.Wipe();
    m_passwords.clear();
}

size_t CRcvPasswordStore::Count() const
{
    std::scoped_lock lock(m_lock);
    return m_passwords.size();
}
