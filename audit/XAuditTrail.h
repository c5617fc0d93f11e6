// The audit-trail document: where a piece of video came from and what was
// done to it, bound to XML, sealed with a SHA-1 checksum over its data
// part, and carried inside JPEG snapshots together with an RSA signature
// of the picture bytes.
#pragma once

#include "audit/CSigningHelper.h"
#include "audit/XNode.h"
#include "audit/XValues.h"
#include "base/CLCReferenceCounter.h"

#include <cstdint>
#include <string>
#include <vector>

struct CSigningSettings;

class XAuditHost : public XStruct
{
public:
    XAuditHost();
    void Assign(const XAuditHost& other);
    // This computer's name, the user's name and the first non-loopback
    // IPv4 address; all three made present, also when unknown.
    void FillLocal();

    XString m_name;
    XString m_user;
    XIpAddress m_ip;
};

// A person, a camera or a recorder.
class XAuditIdentity : public XStruct
{
public:
    XAuditIdentity();
    void Assign(const XAuditIdentity& other);

    XString m_name;
    XInt m_id;
    XInt m_systemId;
    XString m_systemName;
};

class XAuditVideo : public XStruct
{
public:
    XAuditVideo();
    void Assign(const XAuditVideo& other);

    XDateTime m_videoCreated;
    XDateTime m_videoBegin;
    XDateTime m_materialEnd;
    XString m_description;
    XInt m_trigerId;
    XInt m_sensorId;
    XInt m_alarmCode;
    XInt64 m_alarmId;
    XBool m_alarmOn;
    XString m_indexType;
    XAuditIdentity m_user;
};

class XAuditAction : public XStruct
{
public:
    XAuditAction();
    void Assign(const XAuditAction& other);

    XActionType m_actionType;
    XDateTime m_actionTime;
    XAuditIdentity m_user;
    XAuditHost m_host;
};

class XAuditFile : public XStruct
{
public:
    XAuditFile();
    XAuditFile(const XAuditFile& other);
    void Assign(const XAuditFile& other);

    XGuid m_fileGuid;
    XString m_fileName;
    XGuid m_originGuid;
    XString m_originName;
    XAuditHost m_host;
    XList<XAuditIdentity> m_cameras;
    XAuditIdentity m_recorder;
    XAuditVideo m_videoInfo;
};

class XAuditData : public XStruct
{
public:
    XAuditData();
    void Assign(const XAuditData& other);

    XAuditFile m_file;
    XList<XAuditAction> m_actions;
    XList<XAuditVideo> m_tags;
    XString m_videoChecksum;     // base64 of the RSA signature of the picture
    XString m_signerCertificate; // the signer's certificate text
};

// What a verification of a signed snapshot established, each fact apart.
struct SAuditVerification
{
    enum Verdict
    {
        SignatureValidSignerTrusted,
        SignatureValidSignerNotTrusted,
        Invalid,
    };

    int code = 4;                       // the result code of VerifyFile
    bool sealValid = false;             // "audit_checksum" matches the data part
    bool pictureSignatureValid = false; // "video_checksum" signs the picture bytes
    bool signerTrusted = false;         // the signer chains to a trusted certificate
    // The trail text is only sealed: anyone may edit and reseal it. Nothing
    // signs it, so this is always false.
    bool trailSigned = false;
    std::string trustError; // why the signer is not trusted

    Verdict GetVerdict() const;
};

class XAuditTrail : public CLCReferenceCounter, public XStruct
{
public:
    static constexpr const char* kRootName = "audit_trail";

    // Results of VerifyFile.
    enum VerifyResult
    {
        VerifyOk = 0,
        VerifyCannotOpen = 1,
        VerifyIncompleteRead = 2,
        VerifyNoTrail = 3,
        VerifyParseFailed = 4,
        VerifyNoCertificate = 5,
        VerifyBadSeal = 6,
        VerifyBadSignature = 7,
    };
    // Results of LoadTrailFromJpeg.
    enum LoadResult
    {
        LoadOk = 0,
        LoadCannotOpen = 1,
        LoadIncompleteRead = 2,
        LoadNoTrail = 3,
        LoadParseFailed = 4,
    };

    XAuditTrail();

    // Clears the tree and reads the UTF-8 document; false on a parse error
    // or a missing required element (both logged).
    bool Parse(const char* utf8Text);
    // false: stores the seal of the current data part; true: empties it.
    void UpdateChecksum(bool clear);
    // The seal of the current data part: SHA-1 of its UTF-8 document as hex
    // pairs.
    std::string ComputeChecksum() const;

    // Verifies a signed JPEG snapshot into a freshly constructed document.
    int VerifyFile(const std::string& path);
    // The same, telling apart the seal, the picture's signature and whether
    // the signer chains to a certificate of `trustedLocation` (a PEM file or
    // folder).
    int VerifyFile(const std::string& path, const std::string& trustedLocation, SAuditVerification& result);

    // Writes the document into the JPEG file, replacing a trail already
    // there. The file is rewritten through a temporary file beside it, so it
    // is never left half-written.
    bool WriteToFile(const std::string& path);
    // Fills the (freshly constructed) document from a JPEG file's trail.
    bool ReadFromFile(const std::string& path);
    // Reads the file as its bytes without the trail segment followed by the
    // trail segment; `trailOffset` is where the trail starts in `buffer`.
    int LoadTrailFromJpeg(const std::string& path, bool parse, std::vector<uint8_t>& buffer,
                          size_t& trailOffset);
    // Signs the picture bytes and stores signature and certificate in
    // "video_checksum" and "signer_certificate". With `cut`, bytes after the
    // picture's end-of-image marker are removed first.
    bool SignFile(const std::string& path, bool cut, const std::string& certificatePem,
                  const std::string& privateKeyPem, PassPhraseCallback passPhraseCallback, int32_t userValue);
    // SignFile with the certificate, key and pass phrase the settings name.
    bool SignFile(const std::string& path, bool cut, const CSigningSettings& settings);

    XAuditData m_data;
    XString m_checksum;
};
