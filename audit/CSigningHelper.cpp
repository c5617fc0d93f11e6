// Digests, RSA signatures, certificates and text forms over OpenSSL 3's
// EVP, PEM, X.509 and BIO interfaces.
#include "audit/CSigningHelper.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace
{
// These deleters let the functions below return early at any step without leaking; unique_ptr
// doesn't call them for a null pointer.
struct BioFree
{
    void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct StoreFree
{
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree
{
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct BnFree
{
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct Asn1StringFree
{
    void operator()(ASN1_STRING* s) const { ASN1_STRING_free(s); }
};
struct EncodeCtxFree
{
    void operator()(EVP_ENCODE_CTX* c) const { EVP_ENCODE_CTX_free(c); }
};
// Memory the library allocated for its caller.
struct OpenSslBytesFree
{
    // Such buffers must go back through OPENSSL_free, not delete or free, to match the allocator
    // that made them.
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, COpenSslFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, COpenSslFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, COpenSslFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using Asn1StringPtr = std::unique_ptr<ASN1_STRING, Asn1StringFree>;
using EncodeCtxPtr = std::unique_ptr<EVP_ENCODE_CTX, EncodeCtxFree>;
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslBytesFree>;

// The BIO reads the string's own buffer without copying it, so the text must outlive the BIO.
BioPtr MemoryBio(const std::string& text)
{
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    // The pointer leads into the BIO's buffer, so the bytes are copied out before the BIO is
    // freed.
    long n = BIO_get_mem_data(bio, &data);
    return n > 0 && data ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Reads the first certificate in the text; null when there is none or it can't be parsed.
X509Ptr ReadCertificate(const std::string& pemText)
{
    BioPtr bio = MemoryBio(pemText);
    if (!bio)
        return nullptr;
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Accepts both identifiers OpenSSL has for plain RSA. RSA-PSS keys have another one and are
// refused, as the PKCS #1 v1.5 padding set in RsaContext would not work with them.
bool IsRsaKey(EVP_PKEY* key)
{
    int type = EVP_PKEY_get_base_id(key);
    return type == EVP_PKEY_RSA || type == EVP_PKEY_RSA2;
}

// A digest type is an OpenSSL NID except for the combined MD5 and SHA-1 kind. An unknown NID gives
// null, which RsaContext turns into a failure.
const EVP_MD* SignatureDigest(int digestType)
{
    if (digestType == CSigningHelper::kDigestMd5Sha1)
        return EVP_md5_sha1();
    return EVP_get_digestbynid(digestType);
}

// Sets up an RSA PKCS #1 v1.5 operation whose DigestInfo follows the
// digest type; MD5-and-SHA-1 has none, as in TLS 1.0.
PkeyCtxPtr RsaContext(EVP_PKEY* key, int digestType, bool signing)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx)
        return nullptr;
    // The operation must be initialised before the padding and digest are set, because those
    // settings belong to the chosen operation.
    if ((signing ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) <= 0)
        return nullptr;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return nullptr;
    const EVP_MD* md = SignatureDigest(digestType);
    // With the digest set, OpenSSL expects input of exactly its length: 20 bytes for SHA-1, 36 for
    // MD5 and SHA-1 together.
    if (!md || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)
        return nullptr;
    return ctx;
}

std::string NameEntry(X509_NAME* name, int nid)
{
    // Starting at -1 searches from the first entry; when an attribute occurs more than once, the
    // first is used, and a missing one gives an empty string.
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    // Takes ownership before the checks, so the converted text is freed on every return.
    OpenSslBytes owned(utf8);
    if (n < 0 || !owned)
        return {};
    return std::string(reinterpret_cast<char*>(owned.get()), static_cast<size_t>(n));
}

// Certificates may store times with a two-digit year; converting first gives one form with four
// digits, so "250131120000Z" becomes "20250131120000Z". Returns 0 when the conversion fails, but
// -1 when the converted text is out of range.
int64_t AsnTimeToFileTime(const ASN1_TIME* time)
{
    Asn1StringPtr generalized(ASN1_TIME_to_generalizedtime(time, nullptr));
    if (!generalized)
        return 0;
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(generalized.get())),
                     static_cast<size_t>(ASN1_STRING_length(generalized.get())));
    return GeneralizedTimeToFileTime(text.c_str());
}

std::string CertificateDigest(X509* cert, const EVP_MD* md)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert, md, digest, &n) != 1)
        return {};
    return HexPairs(digest, n);
}
} // namespace

void COpenSslFree::operator()(EVP_MD_CTX* context) const
{
    EVP_MD_CTX_free(context);
}

void COpenSslFree::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

void COpenSslFree::operator()(X509* certificate) const
{
    X509_free(certificate);
}

int CSigningHelper::Create(int digestType, std::unique_ptr<CSigningHelper>& helper)
{
    // Cleared first, so on failure the caller is left with null and not with an earlier helper.
    helper.reset();
    std::unique_ptr<CSigningHelper> made(new CSigningHelper());
    int rc = made->SetDigest(digestType);
    if (rc != AuditOk)
        return rc;
    helper = std::move(made);
    return AuditOk;
}

int CSigningHelper::Create(const std::string& certificatePem, const std::string& privateKeyPem,
                           int digestType, std::unique_ptr<CSigningHelper>& helper)
{
    int rc = Create(digestType, helper);
    if (rc != AuditOk)
        return rc;
    // The key is tried only after its certificate has loaded, and with no pass phrase callback.
    // With an empty certificate text the key text is ignored and the result is a helper for
    // digests alone.
    const bool certificate = !certificatePem.empty() && helper->LoadCertificate(certificatePem);
    const bool key =
        certificate && !privateKeyPem.empty() && helper->LoadPrivateKey(privateKeyPem, nullptr, 0);
    return Loaded(certificatePem, certificate ? privateKeyPem : std::string(), certificate, key, helper);
}

int CSigningHelper::Create(const std::string& certificatePem, const std::string& privateKeyPem,
                           PassPhraseCallback callback, int32_t userValue, int digestType,
                           std::unique_ptr<CSigningHelper>& helper)
{
    int rc = Create(digestType, helper);
    if (rc != AuditOk)
        return rc;
    helper->m_callback = std::move(callback);
    helper->m_userValue = userValue;
    const bool certificate = !certificatePem.empty() && helper->LoadCertificate(certificatePem);
    // Unlike the overload above, the key loads whether or not a certificate did, so a helper can
    // hold a key alone.
    const bool key = !privateKeyPem.empty() &&
                     helper->LoadPrivateKey(privateKeyPem, helper->m_callback, helper->m_userValue);
    return Loaded(certificatePem, privateKeyPem, certificate, key, helper);
}

int CSigningHelper::Loaded(const std::string& certificatePem, const std::string& privateKeyPem,
                           bool certificateLoaded, bool keyLoaded, std::unique_ptr<CSigningHelper>& helper)
{
    // An empty text is a permitted absence, not an error. The certificate is judged before the
    // key, so when both are bad the certificate's error is reported.
    int rc = AuditOk;
    if (!certificatePem.empty() && !certificateLoaded)
        rc = AuditErrorBadCertificate;
    else if (!privateKeyPem.empty() && !keyLoaded)
        rc = AuditErrorBadKey;
    // A key of another certificate would make signatures that never verify
    // against the certificate stored beside them.
    else if (certificateLoaded && keyLoaded &&
             X509_check_private_key(helper->m_certificate.get(), helper->m_privateKey.get()) != 1)
        rc = AuditErrorKeyMismatch;
    // OpenSSL's error queue belongs to the thread; entries left here could be mistaken for the
    // failure of a later call.
    ERR_clear_error();
    if (rc != AuditOk)
    {
        AppLog().Log(LogLevel::Error, "Signing helper not made: %s", AuditErrorText(rc));
        helper.reset();
    }
    return rc;
}

CSigningHelper::~CSigningHelper()
{
    // OPENSSL_cleanse is used because a plain memset before destruction may be optimised away.
    OPENSSL_cleanse(m_digest, sizeof m_digest);
}

// The public key comes only from LoadCertificate, so this asks for both an RSA certificate and a
// private key.
bool CSigningHelper::CanSign() const
{
    return m_publicKey && m_privateKey;
}

int CSigningHelper::SetDigest(int digestType)
{
    // The old state goes first: after a failed call the helper has no digest running, Finish
    // yields length 0, and signing and verifying return false.
    m_context.reset();
    m_context2.reset();
    m_digestType = 0;
    m_digestLength = 0;
    m_byteCount = 0;
    const EVP_MD* first = nullptr;
    const EVP_MD* second = nullptr;
    if (digestType == kDigestMd5Sha1)
    {
        first = EVP_md5();
        second = EVP_sha1();
    }
    else
    {
        const char* name = OBJ_nid2sn(digestType);
        first = name ? EVP_get_digestbyname(name) : nullptr;
    }
    // A digest the library names may still be refused by its providers
    // (MD4 without the legacy provider), so starting it is the test.
    MdCtxPtr context(first ? EVP_MD_CTX_new() : nullptr);
    MdCtxPtr context2(second ? EVP_MD_CTX_new() : nullptr);
    if (!context || EVP_DigestInit_ex(context.get(), first, nullptr) != 1 ||
        (second && (!context2 || EVP_DigestInit_ex(context2.get(), second, nullptr) != 1)))
    {
        AppLog().Log(LogLevel::Error, "Cannot start a digest of type %d: %s", digestType,
                     AuditErrorText(AuditErrorWrongHashType));
        return AuditErrorWrongHashType;
    }
    // The members are set only once every needed context has started, so the pair never ends up
    // with just one half of MD5 and SHA-1.
    m_context = std::move(context);
    m_context2 = std::move(context2);
    m_digestType = digestType;
    return AuditOk;
}

// Both contexts see the same bytes. More data may follow a Sign or Verify, because Finish leaves
// the running contexts open.
void CSigningHelper::Update(const void* bytes, size_t length)
{
    if (m_context)
        EVP_DigestUpdate(m_context.get(), bytes, length);
    if (m_context2)
        EVP_DigestUpdate(m_context2.get(), bytes, length);
    m_byteCount += length;
}

// Finishes copies of the running contexts, so the digest covers the data so far and can still
// grow. The results are laid end to end: for MD5 and SHA-1, 16 bytes at offset 0 and 20 at offset
// 16.
void CSigningHelper::Finish()
{
    m_digestLength = 0;
    size_t used = 0;
    for (EVP_MD_CTX* running : {m_context.get(), m_context2.get()})
    {
        if (!running)
            continue;
        MdCtxPtr copy(EVP_MD_CTX_new());
        unsigned int n = 0;
        if (!copy || EVP_MD_CTX_copy_ex(copy.get(), running) != 1 ||
            EVP_DigestFinal_ex(copy.get(), m_digest + used, &n) != 1)
            return;
        used += n;
    }
    // Set last, so a failure partway leaves the length 0, which Sign and VerifyDigest read as no
    // digest.
    m_digestLength = used;
}

// On entry length is the buffer's capacity, on success the signature's size: a 2048-bit key gives
// 256. On failure length keeps its value.
bool CSigningHelper::Sign(uint8_t* buffer, size_t& length)
{
    Finish();
    if (length < kSignatureCapacity || !m_privateKey || m_digestLength == 0)
        return false;
    if (static_cast<size_t>(EVP_PKEY_get_size(m_privateKey.get())) > length)
        return false;
    PkeyCtxPtr ctx = RsaContext(m_privateKey.get(), m_digestType, true);
    size_t signatureLength = length;
    // Signs the finished digest as it stands; EVP_PKEY_sign does not hash its input again.
    if (!ctx || EVP_PKEY_sign(ctx.get(), buffer, &signatureLength, m_digest, m_digestLength) != 1)
        return false;
    length = signatureLength;
    return true;
}

bool CSigningHelper::Verify(const uint8_t* signature, size_t length)
{
    Finish();
    return VerifyDigest(m_digest, m_digestLength, signature, length);
}

// The digest must be of the kind this helper was set to, since m_digestType selects the DigestInfo
// that is checked.
bool CSigningHelper::VerifyDigest(const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                                  size_t length) const
{
    if (!m_publicKey || digestLength == 0)
        return false;
    PkeyCtxPtr ctx = RsaContext(m_publicKey.get(), m_digestType, false);
    // Only 1 means a match; 0 is a wrong signature and negative values are errors, and both count
    // as false here.
    return ctx && EVP_PKEY_verify(ctx.get(), signature, length, digest, digestLength) == 1;
}

bool CSigningHelper::LoadCertificate(const std::string& pemText)
{
    // The previous certificate is dropped before the new text is read, so a failed load doesn't
    // leave the old key verifying.
    m_publicKey.reset();
    m_certificate.reset();
    m_certificateText.clear();
    X509Ptr cert = ReadCertificate(pemText);
    if (!cert)
        return false;
    BioPtr out(BIO_new(BIO_s_mem()));
    // Holds the readable listing followed by the PEM block. If either can't be written the text
    // stays empty, but the certificate still loads.
    if (out && X509_print(out.get(), cert.get()) == 1 && PEM_write_bio_X509(out.get(), cert.get()) == 1)
        m_certificateText = BioText(out.get());
    PkeyPtr key(X509_get_pubkey(cert.get()));
    m_certificate = std::move(cert);
    // A certificate with another kind of key is kept along with its text, but gives no public key,
    // so nothing can be verified with it.
    if (!key || !IsRsaKey(key.get()))
        return false;
    m_publicKey = std::move(key);
    return true;
}

int CSigningHelper::AskPassPhrase(char* buffer, int size, int writing)
{
    // A nonzero writing flag asks for a phrase to encrypt with, which is not offered here.
    if (writing || !m_callback || size <= 0)
        return 0;
    int n = m_callback(buffer, size, m_userValue);
    // Keeps the count within OpenSSL's buffer: with size 32, an answer of 40 becomes 32 and -1
    // becomes 0.
    return std::clamp(n, 0, size);
}

// OpenSSL takes a plain function, so the object travels as the user pointer given to
// PEM_read_bio_PrivateKey.
int CSigningHelper::PemPassPhrase(char* buffer, int size, int writing, void* self)
{
    return static_cast<CSigningHelper*>(self)->AskPassPhrase(buffer, size, writing);
}

bool CSigningHelper::LoadPrivateKey(const std::string& pemText, PassPhraseCallback callback,
                                    int32_t userValue)
{
    // Stored before the read, because OpenSSL asks for the phrase during it and AskPassPhrase
    // looks in these members.
    m_callback = std::move(callback);
    m_userValue = userValue;
    m_privateKey.reset();
    BioPtr bio = MemoryBio(pemText);
    if (!bio)
        return false;
    // The callback is passed even when m_callback is empty; given none, OpenSSL would prompt on
    // the terminal for an encrypted key.
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &CSigningHelper::PemPassPhrase, this));
    if (!key || !IsRsaKey(key.get()))
        return false;
    m_privateKey = std::move(key);
    return true;
}

bool CSigningHelper::GetCertificateInfo(const std::string& pemText, CertificateInfo& info)
{
    // Reset first, so a false return leaves no values from an earlier certificate.
    info = CertificateInfo();
    X509Ptr cert = ReadCertificate(pemText);
    if (!cert)
        return false;
    PkeyPtr key(X509_get_pubkey(cert.get()));
    if (!key)
        return false;
    if (!IsRsaKey(key.get()))
        return false;
    info.keyType = EVP_PKEY_get_base_id(key.get());
    // The size is in bytes, so a 2048-bit key gives 256.
    info.keySize = EVP_PKEY_get_size(key.get());
    if (BnPtr serial{ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr)})
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(serial.get())));
        // Writes the number's magnitude, highest byte first and without leading zeros: serial 4660
        // is 0x1234 and shows as "12:34".
        BN_bn2bin(serial.get(), bytes.data());
        info.serial = HexPairs(bytes.data(), bytes.size());
    }
    info.validFrom = AsnTimeToFileTime(X509_get0_notBefore(cert.get()));
    info.validTo = AsnTimeToFileTime(X509_get0_notAfter(cert.get()));
    X509_NAME* subject = X509_get_subject_name(cert.get());
    info.subjectCommonName = NameEntry(subject, NID_commonName);
    info.subjectOrganization = NameEntry(subject, NID_organizationName);
    info.subjectOrganizationalUnit = NameEntry(subject, NID_organizationalUnitName);
    info.subjectEmail = NameEntry(subject, NID_pkcs9_emailAddress);
    X509_NAME* issuer = X509_get_issuer_name(cert.get());
    info.issuerCommonName = NameEntry(issuer, NID_commonName);
    info.issuerOrganization = NameEntry(issuer, NID_organizationName);
    info.issuerOrganizationalUnit = NameEntry(issuer, NID_organizationalUnitName);
    info.issuerEmail = NameEntry(issuer, NID_pkcs9_emailAddress);
    info.md5Fingerprint = CertificateDigest(cert.get(), EVP_md5());
    info.sha1Fingerprint = CertificateDigest(cert.get(), EVP_sha1());
    return true;
}

bool CSigningHelper::IsCertificateTrusted(const std::string& trustedLocation, std::string* error) const
{
    auto fail = [error](const std::string& why)
    {
        if (error)
            *error = why;
        return false;
    };
    if (!m_certificate)
        return fail("no signer certificate");
    if (trustedLocation.empty())
        return fail("no trusted certificate configured");
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store)
        return fail("out of memory");
    // Counts the files that loaded. Unreadable locations are passed over as long as at least one
    // works.
    int loaded = 0;
    // Locations are separated by newlines. For "a.pem\nb.pem" the passes start at 0 and 6, and the
    // next start, 12, is past the size of 11 and ends the loop. Empty lines are skipped.
    for (size_t at = 0; at <= trustedLocation.size();)
    {
        size_t end = trustedLocation.find('\n', at);
        if (end == std::string::npos)
            end = trustedLocation.size();
        const std::string location = trustedLocation.substr(at, end - at);
        at = end + 1;
        std::error_code ec;
        if (location.empty())
            continue;
        // The error_code forms don't throw; a location that can't be examined counts as no folder
        // and is tried as a file.
        if (std::filesystem::is_directory(location, ec))
        {
            // Every readable PEM file of the folder counts; operators do not
            // keep OpenSSL's hashed link names.
            for (const auto& entry : std::filesystem::directory_iterator(location, ec))
                if (entry.is_regular_file(ec) && X509_STORE_load_file(store.get(), entry.path().c_str()) == 1)
                    ++loaded;
        }
        else if (X509_STORE_load_file(store.get(), location.c_str()) == 1)
        {
            ++loaded;
        }
    }
    ERR_clear_error();
    if (loaded == 0)
        return fail("cannot read trusted certificates from " + trustedLocation);
    // The configured certificate may itself be the signer's, not a root;
    // and a snapshot stays evidence after its signer's certificate expires.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    // No extra certificates are offered for building the chain, so any intermediate must itself be
    // in one of the configured locations.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), m_certificate.get(), nullptr) != 1)
        return fail("out of memory");
    if (X509_verify_cert(ctx.get()) == 1)
        return true;
    return fail(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
}

// Two uppercase digits a byte with colons between: 0x0A, 0xFF gives "0A:FF", and no bytes give an
// empty string.
std::string HexPairs(const void* bytes, size_t length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    std::string text;
    text.reserve(length * 3);
    for (size_t i = 0; i < length; ++i)
    {
        if (i)
            text.push_back(':');
        text.push_back(kDigits[p[i] >> 4]);
        text.push_back(kDigits[p[i] & 15]);
    }
    return text;
}

// Digests a block in one call, without a helper. An unknown kind, or one the providers refuse,
// gives an empty string.
std::string DigestHex(int digestKind, const void* bytes, size_t length)
{
    const EVP_MD* md =
        digestKind == CSigningHelper::kDigestMd5Sha1 ? EVP_md5_sha1() : EVP_get_digestbynid(digestKind);
    if (!md)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(bytes, length, digest, &n, md, nullptr) != 1)
        return {};
    return HexPairs(digest, n);
}

std::string Sha1Hex(const void* bytes, size_t length)
{
    return DigestHex(NID_sha1, bytes, length);
}

std::string Base64Encode(const void* bytes, size_t length)
{
    if (length == 0)
        return {};
    // Every 3 bytes, or part of 3, become 4 characters, and EVP_EncodeBlock adds a terminating
    // zero: 5 bytes need 8 + 1. The resize below drops the zero.
    std::string flat(4 * ((length + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(flat.data()),
                            static_cast<const unsigned char*>(bytes), static_cast<int>(length));
    flat.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::string text;
    text.reserve(flat.size() + flat.size() / 64);
    // Breaks the text into lines of 64 with no newline at the end; 100 bytes make 136 characters,
    // in lines of 64, 64 and 8.
    for (size_t i = 0; i < flat.size(); i += 64)
    {
        if (i)
            text.push_back('\n');
        text.append(flat, i, 64);
    }
    return text;
}

size_t Base64Decode(const std::string& text, uint8_t* buffer, size_t capacity)
{
    // The upper bound keeps the size within the int that EVP_DecodeUpdate takes.
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX / 2))
        return 0;
    EncodeCtxPtr ctx(EVP_ENCODE_CTX_new());
    if (!ctx)
        return 0;
    // Decodes into a buffer of its own, because OpenSSL doesn't know the caller's capacity and
    // could write past it.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 80);
    int n = 0, tail = 0;
    EVP_DecodeInit(ctx.get());
    // Line breaks are skipped, so the output of Base64Encode can be read back. A return of 0 only
    // marks the end of the data; negative is the error.
    if (EVP_DecodeUpdate(ctx.get(), out.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0)
        return 0;
    if (EVP_DecodeFinal(ctx.get(), out.data() + n, &tail) != 1)
        return 0;
    // Longer data is cut to the capacity without notice; the return value is the number of bytes
    // copied.
    size_t decoded = std::min(static_cast<size_t>(n + tail), capacity);
    if (decoded > 0)
        std::memcpy(buffer, out.data(), decoded);
    return decoded;
}

int64_t GeneralizedTimeToFileTime(const char* text)
{
    if (!text)
        return -1;
    // Stops at the first character that isn't a digit, the terminator included, so a short text is
    // not read past its end. Whatever follows the 14 digits, such as "Z", is ignored.
    for (int i = 0; i < 14; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return -1;
    auto field = [text](int at, int digits)
    {
        int value = 0;
        for (int i = 0; i < digits; ++i)
            value = value * 10 + (text[at + i] - '0');
        return value;
    };
    const int year = field(0, 4), month = field(4, 2), day = field(6, 2);
    const int hour = field(8, 2), minute = field(10, 2), second = field(12, 2);
    // The ranges OpenSSL checks when it reads a certificate's times; out of
    // them a field would carry silently into the next one.
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return -1;
    // 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // For 29 February 2023 the limit is 28 and the date is refused; in 2024 it is 29 and passes.
    if (day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return -1;
    return UnixTimeToFileTime(MakeUnixTime(year, month, day, hour, minute, second));
}
