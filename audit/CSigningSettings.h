// Where the snapshot signer's certificate, private key and pass phrase and
// the operator's trusted certificates are kept, so that no key material is
// built into the program. The certificate and the key are files named by
// settings; the key's pass phrase lives in the user's protected store
// (base/CProtectedStore.h). A pass-phrase file of an earlier installation
// is still read when the store holds no pass phrase yet, and its phrase is
// moved into the store.
#pragma once

#include "base/CSecret.h"

#include <string>

enum EAuditError
{
    AuditOk = 0,
    AuditErrorNoCertificate = -1, // the certificate file cannot be read
    AuditErrorNoKey = -2,         // the private-key file cannot be read
    AuditErrorNoPassPhrase = -3,  // a named pass-phrase file cannot be read
    AuditErrorWrongHashType = -4, // the library cannot start a digest of the type
    AuditErrorPassPhraseStore = -5, // the protected store refused (open to others, damaged)
};

// Text of an EAuditError code.
const char* AuditErrorText(int code);

struct CSigningSettings
{
    std::string certificateFile;     // PEM certificate of the signer
    std::string privateKeyFile;      // PEM private key, encrypted or not
    // The protected store's folder; empty: no store, only the file below.
    std::string passPhraseStore;
    // The pass phrase's name in the store.
    std::string passPhraseEntry = "snapshot_signer";
    // An earlier installation's pass-phrase file: its first line is the
    // pass phrase. Read only while the store has none; empty: none.
    std::string passPhraseFile;
    std::string trustedCertificates; // PEM file or folder; empty: the signer's certificate

    // The signer files in the program's folder, the pass phrase in the
    // user's protected store.
    static CSigningSettings Defaults();
    // What verification trusts: the configured certificates, by default the
    // program's own signing certificate.
    std::string TrustedLocation() const;
};

// The signer's material read from the files. Key and pass phrase are wiped
// from memory when the record goes; neither is ever logged.
struct SSigningMaterial
{
    SSigningMaterial() = default;
    ~SSigningMaterial();
    SSigningMaterial(const SSigningMaterial&) = delete;
    SSigningMaterial& operator=(const SSigningMaterial&) = delete;

    std::string certificatePem;
    std::string privateKeyPem;
    CSecret passPhrase;
};

// Reads the certificate, the key and the pass phrase; AuditOk or an
// EAuditError code (logged with the file's name, never its content). A
// pass phrase found only in the earlier file is written into the store.
int LoadSigningMaterial(const CSigningSettings& settings, SSigningMaterial& material);

// Copies the pass phrase into a key library's buffer of `capacity` bytes
// (no terminator); its length, or 0 when it does not fit.
int CopyPassPhrase(const CSecret& phrase, char* buffer, int capacity);
