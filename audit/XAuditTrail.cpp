// Audit-trail records, the document, its seal and the verification of a
// signed JPEG snapshot.
#include "audit/XAuditTrail.h"

#include "audit/XParser.h"
#include "base/CLCLogger.h"

#include <arpa/inet.h>
#include <exception>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace
{
// The first IPv4 address of the local interfaces whose first octet is not
// 127, in network byte order; 0 when there is none.
uint32_t FirstLocalIpAddress()
{
    ifaddrs* list = nullptr;
    // A failed query returns 0, the same value as finding no address, so callers cannot tell the
    // two apart.
    if (getifaddrs(&list) != 0)
        return 0;
    uint32_t found = 0;
    for (ifaddrs* it = list; it; it = it->ifa_next)
    {
        // getifaddrs lists interfaces that have no address with a null ifa_addr, so the pointer is
        // tested before its family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        uint32_t addr = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        if ((ntohl(addr) >> 24) != 127)
        {
            found = addr;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

// Looks up the effective user of the process; any failure gives an empty string, which FillLocal
// still stores.
std::string LocalUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and only a null `result` shows that.
    // pw_name points into `buffer`, so it is copied into the returned string before the buffer is
    // destroyed.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_name)
        return result->pw_name;
    return {};
}
} // namespace

// ---- records

XAuditHost::XAuditHost()
{
    // The order of these calls fixes the order of the elements in the text, and so the bytes that
    // are hashed. Reordering them would change the checksum of the same data.
    AddChild(m_name, "name");
    AddChild(m_user, "user");
    AddChild(m_ip, "ip");
}

// XNode forbids copying because nodes hold links to their parent and sibling, so records are
// copied member by member instead.
void XAuditHost::Assign(const XAuditHost& other)
{
    m_name.Assign(other.m_name);
    m_user.Assign(other.m_user);
    m_ip.Assign(other.m_ip);
}

void XAuditHost::FillLocal()
{
    char host[256] = {};
    // gethostname need not terminate a name it had to shorten. Passing one byte less than the
    // array keeps the last zero in place.
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    m_name.SetValueUtf8(host);
    m_user.SetValueUtf8(LocalUserName());
    m_ip.SetValue(FirstLocalIpAddress());
}

XAuditIdentity::XAuditIdentity()
{
    // All four members are optional, as FindMissing also descends into an absent record: a
    // required member here would be reported even for a file without a recorder.
    AddChild(m_name, "name", true);
    AddChild(m_id, "id", true);
    AddChild(m_systemId, "system_id", true);
    AddChild(m_systemName, "system_name", true);
}

void XAuditIdentity::Assign(const XAuditIdentity& other)
{
    m_id.Assign(other.m_id);
    m_name.Assign(other.m_name);
    m_systemId.Assign(other.m_systemId);
    m_systemName.Assign(other.m_systemName);
}

XAuditVideo::XAuditVideo()
{
    AddChild(m_videoCreated, "video_created");
    AddChild(m_videoBegin, "video_begin");
    AddChild(m_materialEnd, "material_end");
    AddChild(m_description, "description", true);
    AddChild(m_trigerId, "triger_id", true);
    AddChild(m_sensorId, "sensor_id", true);
    AddChild(m_alarmCode, "alarm_code", true);
    AddChild(m_alarmId, "alarm_id", true);
    AddChild(m_alarmOn, "alarm_on", true);
    AddChild(m_indexType, "index_type", true);
    AddChild(m_user, "user");
}

void XAuditVideo::Assign(const XAuditVideo& other)
{
    m_videoCreated.Assign(other.m_videoCreated);
    m_videoBegin.Assign(other.m_videoBegin);
    m_materialEnd.Assign(other.m_materialEnd);
    m_description.Assign(other.m_description);
    m_trigerId.Assign(other.m_trigerId);
    m_sensorId.Assign(other.m_sensorId);
    m_alarmCode.Assign(other.m_alarmCode);
    m_alarmId.Assign(other.m_alarmId);
    m_alarmOn.Assign(other.m_alarmOn);
    m_indexType.Assign(other.m_indexType);
    m_user.Assign(other.m_user);
}

XAuditAction::XAuditAction()
{
    AddChild(m_actionType, "action_type");
    AddChild(m_actionTime, "action_time");
    AddChild(m_user, "user");
    AddChild(m_host, "host");
}

void XAuditAction::Assign(const XAuditAction& other)
{
    m_actionType.Assign(other.m_actionType);
    m_actionTime.Assign(other.m_actionTime);
    m_user.Assign(other.m_user);
    m_host.Assign(other.m_host);
}

XAuditFile::XAuditFile()
{
    AddChild(m_fileGuid, "file_guid");
    AddChild(m_fileName, "file_name");
    AddChild(m_originGuid, "origin_guid", true);
    AddChild(m_originName, "origin_name", true);
    AddChild(m_host, "host");
    // The parser opens a new XAuditIdentity for each "camera" element through
    // XListBase::FindChild, so the item name must match the text exactly.
    AddList(m_cameras, "cameras", "camera");
    AddChild(m_recorder, "recorder", true);
    AddChild(m_videoInfo, "video_info");
}

// Runs the default constructor first, so that the members are registered with this object as their
// parent before any values are copied into them.
XAuditFile::XAuditFile(const XAuditFile& other) : XAuditFile()
{
    Assign(other);
}

// `other` must be a different object: XList::Assign empties its own list before it reads the
// source.
void XAuditFile::Assign(const XAuditFile& other)
{
    m_fileGuid.Assign(other.m_fileGuid);
    m_fileName.Assign(other.m_fileName);
    m_originGuid.Assign(other.m_originGuid);
    m_originName.Assign(other.m_originName);
    m_host.Assign(other.m_host);
    m_cameras.Assign(other.m_cameras);
    m_recorder.Assign(other.m_recorder);
    m_videoInfo.Assign(other.m_videoInfo);
}

XAuditData::XAuditData()
{
    // Everything registered here is covered by the seal, the picture's signature and the
    // certificate included. The checksum therefore has to be updated after SignFile has filled
    // those two.
    AddChild(m_file, "file");
    AddList(m_actions, "actions", "action");
    AddList(m_tags, "tags", "video_info", true);
    AddChild(m_videoChecksum, "video_checksum");
    AddChild(m_signerCertificate, "signer_certificate", true);
}

void XAuditData::Assign(const XAuditData& other)
{
    m_file.Assign(other.m_file);
    m_tags.Assign(other.m_tags);
    m_actions.Assign(other.m_actions);
    m_signerCertificate.Assign(other.m_signerCertificate);
    m_videoChecksum.Assign(other.m_videoChecksum);
}

// ---- verification result

SAuditVerification::Verdict SAuditVerification::GetVerdict() const
{
    // A default result carries code 4, so it counts as Invalid until VerifyFile has reached its
    // end.
    if (code != XAuditTrail::VerifyOk)
        return Invalid;
    return signerTrusted ? SignatureValidSignerTrusted : SignatureValidSignerNotTrusted;
}

// ---- document

XAuditTrail::XAuditTrail()
{
    // The root is never appended to a parent, which is where other nodes get their names, so its
    // name is set directly. The checksum is a sibling of the data part and thus does not cover
    // itself.
    m_name = kRootName;
    AddChild(m_data, "audit_data");
    AddChild(m_checksum, "audit_checksum");
}

bool XAuditTrail::Parse(const char* utf8Text)
{
    // Lists append an item for each element read, so without this a second parse would add to the
    // items of the first.
    Clear();
    XParser parser;
    parser.Attach(this);
    // A null pointer is parsed as empty text.
    std::string_view text = utf8Text ? utf8Text : "";
    parser.Feed(text.data(), text.size());
    if (parser.HasError())
    {
        AppLog().Log(LogLevel::Error, "Audit trail parsing error %s in line %u", parser.GetErrorText(),
                     parser.GetErrorLine());
        return false;
    }
    // An incomplete trail is still the file's trail: what it holds is shown
    // and searched.
    if (XNode* missing = FindMissing(false))
        AppLog().Log(LogLevel::Error, "Missing required audit trail data <%s>", missing->GetName());
    return true;
}

std::string XAuditTrail::ComputeChecksum() const
{
    // The hash is taken over the tree written out anew, prolog included, not over the bytes of the
    // file. A change in how nodes are written would make trails sealed earlier fail the comparison
    // in VerifyFile.
    std::string document = m_data.ToUtf8Document();
    return Sha1Hex(document.data(), document.size());
}

void XAuditTrail::UpdateChecksum(bool clear)
{
    if (clear)
    {
        m_checksum.EmptyValue();
        return;
    }
    m_checksum.SetValueUtf8(ComputeChecksum());
}

int XAuditTrail::VerifyFile(const std::string& path)
{
    // The trust result is dropped here, so VerifyOk from this overload says nothing about whether
    // the signer is trusted.
    SAuditVerification result;
    return VerifyFile(path, std::string(), result);
}

int XAuditTrail::VerifyFile(const std::string& path, const std::string& trustedLocation,
                            SAuditVerification& result)
{
    result = SAuditVerification();
    try
    {
        std::vector<uint8_t> buffer;
        size_t trailOffset = 0;
        // The LoadResult values 0 to 4 equal the VerifyResult values of the same meaning, which
        // lets a load failure be returned unchanged. Keep the two enums in step.
        int loaded = LoadTrailFromJpeg(path, true, buffer, trailOffset);
        if (loaded != LoadOk)
            return result.code = loaded;

        // The checks run in the order seal, certificate, signature, and the code names the first
        // that failed; the flags set before it stay true.
        if (ComputeChecksum() != m_checksum.GetValueUtf8())
        {
            AppLog().Log(LogLevel::Warning, "Incorrect audit checksum %s", path.c_str());
            return result.code = VerifyBadSeal;
        }
        result.sealValid = true;
        if (!m_data.m_signerCertificate.IsPresent() || m_data.m_signerCertificate.GetValue().empty())
        {
            AppLog().Log(LogLevel::Warning, "Missing certificate in audit %s", path.c_str());
            return result.code = VerifyNoCertificate;
        }
        // Without a digest (logged where it failed) no signature can hold.
        std::unique_ptr<CSigningHelper> helper;
        if (CSigningHelper::Create(m_data.m_signerCertificate.GetValueUtf8(), std::string(),
                                   CSigningHelper::kDigestMd5Sha1, helper) != AuditOk)
        {
            AppLog().Log(LogLevel::Warning, "Incorrect jpg origin data checksum %s", path.c_str());
            return result.code = VerifyBadSignature;
        }
        // The trail was moved to the end of the buffer, so the first `trailOffset` bytes are the
        // rest of the file. With a 3004-byte trail in a 50000-byte file, 46996 bytes are hashed.
        helper->Update(buffer.data(), trailOffset);
        uint8_t signature[CSigningHelper::kSignatureCapacity];
        size_t length = Base64Decode(m_data.m_videoChecksum.GetValueUtf8(), signature, sizeof signature);
        if (!helper->Verify(signature, length))
        {
            AppLog().Log(LogLevel::Warning, "Incorrect jpg origin data checksum %s", path.c_str());
            return result.code = VerifyBadSignature;
        }
        result.pictureSignatureValid = true;
        // An untrusted signer does not change the code: the result is still VerifyOk, with the
        // reason in trustError, and GetVerdict makes the distinction.
        result.signerTrusted = helper->IsCertificateTrusted(trustedLocation, &result.trustError);
        return result.code = VerifyOk;
    }
    catch (const std::exception& e)
    {
        AppLog().Log(LogLevel::Warning, "Failed jpg verification %s %s", path.c_str(), e.what());
    }
    catch (...)
    {
        AppLog().Log(LogLevel::Warning, "Failed jpg verification %s unknown exception", path.c_str());
    }
    // An exception may come after some flags were already set, so the result is reset and no
    // partial success is reported.
    result = SAuditVerification();
    return result.code = VerifyParseFailed;
}
