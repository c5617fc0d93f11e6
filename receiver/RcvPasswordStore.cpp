/*
 * Keeps one secret per recording name in a map behind a single mutex. TestAndStore runs the
 * caller's tester first, without the lock, and passes only an accepted password to Store. Find
 * hands out copies, so a caller's secret does not depend on the entry staying in the map.
 */
#include "receiver/RcvPasswordStore.h"

#include "receiver/RcvResult.h"

#include <utility>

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
    // Built before the lock is taken. The password must not be null, since string_view measures
    // its length.
    CSecret secret{std::string_view(password)};
    std::scoped_lock lock(m_lock);
    // Move-assignment wipes the password replaced.
    m_passwords[normalisedName] = std::move(secret);
}

bool CRcvPasswordStore::Find(const std::string& normalisedName, CSecret* password) const
{
    std::scoped_lock lock(m_lock);
    const auto found = m_passwords.find(normalisedName);
    if (found == m_passwords.end())
        return false;
    if (password != nullptr)
        *password = found->second.Copy();
    return true;
}

bool CRcvPasswordStore::Has(const std::string& normalisedName) const
{
    return Find(normalisedName, nullptr);
}

bool CRcvPasswordStore::Forget(const std::string& normalisedName)
{
    // Declared ahead of the lock and so destroyed after it: the secret moved here is disposed of
    // once the mutex is free.
    CSecret dropped;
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
        entry.second.Clear();
    m_passwords.clear();
}

size_t CRcvPasswordStore::Count() const
{
    std::scoped_lock lock(m_lock);
    return m_passwords.size();
}
