// Message digests, RSA signatures, PEM certificates and keys, and the text
// forms of binary values, over OpenSSL's libcrypto. Digest type 114 (the
// library's MD5-and-SHA-1 number) runs MD5 and SHA-1 side by side and signs
// their 36 bytes without a DigestInfo wrapper.
#pragma once

#include "audit/CSigningSettings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

// Frees the OpenSSL handles a helper owns.
struct COpenSslFree
{
    void operator()(EVP_MD_CTX* context) const;
    void operator()(EVP_PKEY* key) const;
    void operator()(X509* certificate) const;
};

// Writes the pass phrase into `buffer` (capacity `size`) and returns its
// length; 0 or less means none.
using PassPhraseCallback = std::function<int(char* buffer, int size, int32_t userValue)>;

struct CertificateInfo
{
    int keyType = 0;       // 6 or 19 for RSA keys, 0 otherwise
    int keySize = 0;       // RSA modulus in bytes: the largest signature
    std::string serial;    // hex pairs, big-endian, no leading zero bytes
    int64_t validFrom = 0; // file times (100 ns since 1601, UTC)
    int64_t validTo = 0;
    std::string issuerCommonName, issuerOrganization, issuerOrganizationalUnit, issuerEmail;
    std::string subjectCommonName, subjectOrganization, subjectOrganizationalUnit, subjectEmail;
    std::string sha1Fingerprint;
    std::string md5Fingerprint;
};

class CSigningHelper
{
public:
    static constexpr int kDigestMd5Sha1 = 114;
    // The signature buffer every caller provides: room for RSA keys up to
    // 4128 bits.
    static constexpr size_t kSignatureCapacity = 516;

    // The factories answer 0 and a helper whose digest of `digestType` has
    // started, or an EAuditError (logged) and no helper:
    // AuditErrorWrongHashType for a digest that cannot start,
    // AuditErrorBadCertificate for a certificate text given that holds no
    // RSA certificate, AuditErrorBadKey for a key text given that cannot be
    // read, AuditErrorKeyMismatch for a key that does not belong to the
    // certificate. An empty text is not given. No constructor of the helper
    // throws or fails.
    static int Create(int digestType, std::unique_ptr<CSigningHelper>& helper);
    // Loads the certificate when one is given and, when that succeeded, an
    // unencrypted private key.
    static int Create(const std::string& certificatePem, const std::string& privateKeyPem, int digestType,
                      std::unique_ptr<CSigningHelper>& helper);
    // Loads the certificate, then the private key through the pass-phrase
    // callback.
    static int Create(const std::string& certificatePem, const std::string& privateKeyPem,
                      PassPhraseCallback callback, int32_t userValue, int digestType,
                      std::unique_ptr<CSigningHelper>& helper);
    virtual ~CSigningHelper();
    CSigningHelper(const CSigningHelper&) = delete;
    CSigningHelper& operator=(const CSigningHelper&) = delete;

    // True when both the public and the private key are loaded.
    virtual bool CanSign() const;

    // Restarts the digest: 0, or AuditErrorWrongHashType (logged) with no
    // digest running, so that Sign and Verify fail.
    int SetDigest(int digestType);
    void Update(const void* bytes, size_t length);
    // Finishes a copy of the running digest, which goes on unchanged.
    void Finish();
    // Signs the finished digest. `length`: capacity in (at least 516),
    // signature length out.
    bool Sign(uint8_t* buffer, size_t& length);
    bool Verify(const uint8_t* signature, size_t length);
    // Checks a signature over a digest of the helper's type computed
    // elsewhere (for type 114: the 16 MD5 bytes, then the 20 SHA-1 bytes).
    bool VerifyDigest(const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                      size_t length) const;

    bool LoadCertificate(const std::string& pemText);
    bool LoadPrivateKey(const std::string& pemText, PassPhraseCallback callback, int32_t userValue);
    // The loaded certificate's printed form followed by its PEM form.
    const std::string& GetCertificateText() const { return m_certificateText; }
    static bool GetCertificateInfo(const std::string& pemText, CertificateInfo& info);

    // Whether the loaded certificate chains to a certificate of
    // `trustedLocation`: PEM files or folders of PEM files, several
    // separated by line feeds; one that cannot be read is passed over. Validity
    // periods are not checked: evidence signed years ago stays verifiable.
    // `error` gets the reason when it does not.
    bool IsCertificateTrusted(const std::string& trustedLocation, std::string* error = nullptr) const;

    const uint8_t* GetDigest() const { return m_digest; }
    size_t GetDigestLength() const { return m_digestLength; }
    int GetDigestType() const { return m_digestType; }
    uint64_t GetByteCount() const { return m_byteCount; }

protected:
    // An empty helper: no digest, no keys. A derived class starts its
    // digest with SetDigest.
    CSigningHelper() = default;

private:
    // The outcome of loading what a factory was given; the helper is kept
    // only on AuditOk.
    static int Loaded(const std::string& certificatePem, const std::string& privateKeyPem,
                      bool certificateLoaded, bool keyLoaded, std::unique_ptr<CSigningHelper>& helper);
    int AskPassPhrase(char* buffer, int size, int writing);
    static int PemPassPhrase(char* buffer, int size, int writing, void* self);

    std::unique_ptr<EVP_PKEY, COpenSslFree> m_publicKey;
    std::unique_ptr<EVP_PKEY, COpenSslFree> m_privateKey;
    std::unique_ptr<X509, COpenSslFree> m_certificate;
    int m_digestType = 0;
    std::unique_ptr<EVP_MD_CTX, COpenSslFree> m_context;
    std::unique_ptr<EVP_MD_CTX, COpenSslFree> m_context2; // SHA-1 beside MD5 for type 114
    uint8_t m_digest[64] = {};
    size_t m_digestLength = 0;
    std::string m_certificateText;
    uint64_t m_byteCount = 0;
    PassPhraseCallback m_callback;
    int32_t m_userValue = 0;
};

// Each byte as "%02X", joined by ":".
std::string HexPairs(const void* bytes, size_t length);
// One-shot digest (an OpenSSL digest NID) as hex pairs; empty for an
// unknown kind.
std::string DigestHex(int digestKind, const void* bytes, size_t length);
std::string Sha1Hex(const void* bytes, size_t length);
// Standard base64, a line feed after every 64 characters, none at the end.
std::string Base64Encode(const void* bytes, size_t length);
// Decodes into at most `capacity` bytes; the number of bytes decoded, 0 for
// text that is not base64.
size_t Base64Decode(const std::string& text, uint8_t* buffer, size_t capacity);
// "YYYYMMDDHHMMSS..." to a UTC file time; -1 when the text does not start
// with those fourteen digits or a field lies outside its calendar range.
int64_t GeneralizedTimeToFileTime(const char* text);
