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
    AuditErrorNoCertificate = -1,   // the certificate file cannot be read
    AuditErrorNoKey = -2,           // the private-key file cannot be read
    AuditErrorNoPassPhrase = -3,    // a named pass-phrase file cannot be read
    AuditErrorWrongHashType = -4,   // the library cannot start a digest of the type
    AuditErrorPassPhraseStore = -5, // the protected store refused (open to others, damaged)
    AuditErrorBadCertificate = -6,  // the certificate text holds no RSA certificate
    AuditErrorBadKey = -7,          // the key text cannot be read (wrong pass phrase, not RSA)
    AuditErrorKeyMismatch = -8,     // the key does not belong to the certificate
    AuditErrorKeyExposed = -9,      // the key file may be read by other users
};

// Text of an EAuditError code.
const char* AuditErrorText(int code);

struct CSigningSettings
{
    std::string certificateFile; // PEM certificate of the signer
    std::string privateKeyFile;  // PEM private key, encrypted or not
    // The protected store's folder; empty: no store, only the file below.
    std::string passPhraseStore;
    // The pass phrase's name in the store.
    std::string passPhraseEntry = "snapshot_signer";
    // An earlier installation's pass-phrase file: its first line is the
    // pass phrase. Read only while the store has none; empty: none.
    std::string passPhraseFile;
    // PEM files or folders of PEM files the operator trusts besides the
    // program's own signing certificate, separated by line feeds.
    std::string trustedCertificates;

    // The signer files in the program's folder, the pass phrase in the
    // user's protected store, the trusted signers in the program's folder
    // "trusted_signers".
    static CSigningSettings Defaults();
    // What verification trusts: the program's own signing certificate and
    // the configured certificates, separated by line feeds
    // (CSigningHelper::IsCertificateTrusted).
    std::string TrustedLocation() const;
};

// The default folder of certificates the operator trusts.
inline constexpr char kTrustedSignersFolder[] = "trusted_signers";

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
// EAuditError code (logged with the file's name, never its content). A key
// file that group or others may read is refused. A pass phrase found only
// in the earlier file is written into the store.
int LoadSigningMaterial(const CSigningSettings& settings, SSigningMaterial& material);

// Whether signing can work with these settings: reads the material and
// opens the key with its pass phrase against the certificate. AuditOk, or
// the first EAuditError met with (logged).
int CheckSigningSetup(const CSigningSettings& settings);

// Copies the pass phrase into a key library's buffer of `capacity` bytes
// (no terminator); its length, or 0 when it does not fit.
int CopyPassPhrase(const CSecret& phrase, char* buffer, int capacity);
