// The receiver's passwords for protected recordings, one per recording,
// keyed by the recording's normalised name so that every spelling of a
// path shares it. A password is stored only after a private reader has
// accepted it; the store never logs one and wipes each from memory when it
// is forgotten or the store is emptied.
//
// Threads: any; the store lock is a leaf (nothing is called under it).
#pragma once

#include "base/CSecret.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class CRcvPasswordStore
{
public:
    // Opens the recording privately with the password: RcvOk accepts,
    // RcvAccessDenied refuses, anything else (missing file, unsupported)
    // is passed on. Called on the caller's thread, no store lock held.
    using Tester = std::function<int32_t(const std::string& normalisedName, const char* password)>;

    CRcvPasswordStore() = default;
    ~CRcvPasswordStore();
    CRcvPasswordStore(const CRcvPasswordStore&) = delete;
    CRcvPasswordStore& operator=(const CRcvPasswordStore&) = delete;

    // Tests the password and stores it when accepted (replacing and wiping
    // the one before); a refused password leaves the stored one as it
    // was. The tester's result.
    int32_t TestAndStore(const std::string& normalisedName, const char* password, const Tester& test);
    // Stores without a test (a password some reader has just accepted).
    void Store(const std::string& normalisedName, const char* password);
    // The stored password; false when none.
    bool Find(const std::string& normalisedName, CSecret* password) const;
    bool Has(const std::string& normalisedName) const;
    // Wipes and drops the recording's password; false when there was none.
    bool Forget(const std::string& normalisedName);
    // Wipes and drops every password (receiver deletion).
    void WipeAll();
    size_t Count() const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, CSecret> m_passwords; // guarded by m_lock
};
