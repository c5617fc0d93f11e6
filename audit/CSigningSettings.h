// Where the snapshot signer's certificate, private key and pass phrase and
// the operator's trusted certificates are kept: files named by settings
// values, so that no key material is built into the program. The
// application fills the record from its settings database.
#pragma once

#include <string>

enum EAuditError
{
    AuditOk = 0,
    AuditErrorNoCertificate = -1, // the certificate file cannot be read
    AuditErrorNoKey = -2,         // the private-key file cannot be read
    AuditErrorNoPassPhrase = -3,  // a named pass-phrase file cannot be read
    AuditErrorWrongHashType = -4, // the library cannot start a digest of the type
};

// Text of an EAuditError code.
const char* AuditErrorText(int code);

struct CSigningSettings
{
    std::string certificateFile;     // PEM certificate of the signer
    std::string privateKeyFile;      // PEM private key, encrypted or not
    std::string passPhraseFile;      // its first line is the pass phrase; empty: none
    std::string trustedCertificates; // PEM file or folder; empty: the signer's certificate

    // The signer files in the program's folder.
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
    std::string passPhrase;
};

// Reads the three files; AuditOk or an EAuditError code (logged with the
// file's name, never its content).
int LoadSigningMaterial(const CSigningSettings& settings, SSigningMaterial& material);
