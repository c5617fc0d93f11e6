// The user's protected store of secrets (pass phrases of keys): a folder
// only the user may enter, by default $XDG_CONFIG_HOME/SelvoQuillbeam/
// ($HOME/.config/SelvoQuillbeam/ without it), created with mode 0700.
// Each secret is one file "<name>.secret" of mode 0600, written under a
// unique temporary name and renamed into place, so a reader never sees a
// part of it. Its bytes are the secret sealed with AES-256-GCM under the
// store's own random key ("store.key", 0600, made once), bound to the
// name: the secret never stands in the clear in a file, a backup copy of
// one file does not give it away, and an edited file is refused.
//
// Reading refuses a folder or file that the group or others may read or
// write, that belongs to another user, or that is a symbolic link, with a
// message that says what to do. Secrets are read into a CSecret; neither
// their bytes nor their length is ever logged.
//
// Threads: one object per use; separate processes may read and write the
// same store at once (each write is a rename, the key is made once by a
// hard link that only one can win).
#pragma once

#include <string>
#include <string_view>

class CSecret;

enum EProtectedStoreResult
{
    ProtectedStoreOk = 0,
    ProtectedStoreNotFound = 1, // no such secret (or no store yet)
    ProtectedStoreUnsafe = 2,   // folder or file open to others, another owner, a link
    ProtectedStoreDamaged = 3,  // the file or the key does not unseal the secret
    ProtectedStoreIoError = 4,  // cannot create, read or write
    ProtectedStoreBadName = 5,  // names are letters, digits, '_', '-' and '.' (not first)
};

const char* ProtectedStoreResultText(int code);

class CProtectedStore
{
public:
    // `folder` empty: DefaultFolder().
    explicit CProtectedStore(std::string folder = {});

    static std::string DefaultFolder();
    const std::string& Folder() const { return m_folder; }
    // The file that holds the secret `name`.
    std::string EntryPath(std::string_view name) const;

    // On failure `problem` (when given) gets a message for the operator.
    int Read(std::string_view name, CSecret& secret, std::string* problem = nullptr) const;
    int Write(std::string_view name, std::string_view secret, std::string* problem = nullptr) const;

private:
    // The store's key, made when `create` and there is none yet.
    int Key(bool create, CSecret& key, std::string* problem) const;
    // The folder exists (made when `create`) and is the user's alone.
    int CheckFolder(bool create, std::string* problem) const;

    std::string m_folder; // ends with '/'
};
