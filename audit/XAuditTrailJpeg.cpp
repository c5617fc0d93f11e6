// The audit trail inside JPEG snapshots: writing, reading, loading for
// verification and signing the picture bytes.
#include "audit/CSigningSettings.h"
#include "audit/JpegTrail.h"
#include "audit/XAuditTrail.h"
#include "audit/XParser.h"
#include "base/CLCLogger.h"
#include "base/CSimpleFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Piece size for feeding the parser and the digest; it has no effect on their results.
constexpr size_t kReadBlock = 16384;
constexpr uint32_t kReadFlags = CSimpleFile::modeRead | CSimpleFile::shareDenyWrite;
constexpr uint32_t kWriteFlags = CSimpleFile::modeReadWrite | CSimpleFile::shareExclusive;

// Reads the whole file, logging why it could not; false on failure.
bool ReadJpeg(CSimpleFile& file, std::vector<uint8_t>& bytes, const std::string& path)
{
    int result = ReadWholeJpeg(file, bytes);
    if (result == JpegReadTooLarge)
        AppLog().Log(LogLevel::Error, "File %s is too large for an audit trail (2 GiB or more)",
                     path.c_str());
    else if (result != JpegReadOk)
        AppLog().Log(LogLevel::Error, "Failed read file %s", path.c_str());
    return result == JpegReadOk;
}

// write may accept fewer bytes than asked, so the loop goes on from where it stopped: if 4096 of
// 10000 bytes are taken, 5904 remain. An interrupted call is repeated, and a return of 0 counts as
// failure so that the loop cannot spin.
bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0)
    {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes `content` to a temporary file beside `path` and renames it over
// `path`, so readers see either the old file or the whole new one.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& content, mode_t mode)
{
    // Resolves symbolic links, as renaming over a link would replace the link and leave the file
    // it points to unchanged. If the path cannot be resolved it is used as given.
    char* resolved = realpath(path.c_str(), nullptr);
    std::string target = resolved ? resolved : path;
    std::free(resolved);
    // The temporary file sits in the target's directory because rename works only within one file
    // system. mkostemp overwrites the six X characters in place, and they must stay at the end of
    // the name.
    std::string temp = target + ".qbtmp.XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
    {
        AppLog().Log(LogLevel::Error, "Cannot create temporary file for %s: %s", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    // mkostemp creates the file readable by its owner only, so the old permissions are put back;
    // the mask drops the file type, turning 0100644 into 0644. fsync comes before the rename so
    // that the new name never refers to content still unwritten.
    bool ok = fchmod(fd, mode & 07777) == 0 && WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    // Saved now, since close and unlink may overwrite errno before it is logged.
    int err = errno;
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0)
    {
        err = errno;
        ok = false;
    }
    // On failure the target still has its old content and only the temporary file has to go.
    if (!ok)
    {
        ::unlink(temp.c_str());
        AppLog().Log(LogLevel::Error, "Cannot replace file %s: %s", path.c_str(), std::strerror(err));
    }
    return ok;
}

// Copies the half-open range from `begin` to `end`; equal bounds add nothing. The caller ensures
// begin <= end <= in.size().
void AppendRange(std::vector<uint8_t>& out, const std::vector<uint8_t>& in, size_t begin, size_t end)
{
    out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(begin),
               in.begin() + static_cast<ptrdiff_t>(end));
}
} // namespace

bool XAuditTrail::WriteToFile(const std::string& path)
{
    // Missing required data is logged but does not stop the writing.
    if (XNode* missing = FindMissing(false))
        AppLog().Log(LogLevel::Error, "Cannot write xml audit trail for file %s. Missing required data %s",
                     path.c_str(), missing->GetName());
    std::string text = ToUtf8Document();
    if (text.empty())
    {
        AppLog().Log(LogLevel::Error, "Cannot write xml audit trail for file %s. Audit trail is empty",
                     path.c_str());
        return false;
    }
    // The length field of a JPEG segment has 16 bits and counts its own two bytes, so no more than
    // 65533 bytes of text could fit.
    if (text.size() > kMaxJpegCommentText)
    {
        AppLog().Log(LogLevel::Error,
                     "Cannot write xml audit trail for file %s. Audit trail is too long (%zu bytes)",
                     path.c_str(), text.size());
        return false;
    }
    CSimpleFile file;
    // The file stays open until this method returns, which includes the replacement at the end.
    if (!file.Open(path, kWriteFlags))
    {
        AppLog().Log(LogLevel::Error, "Cannot open file %s to write ", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadJpeg(file, bytes, path))
        return false;
    SJpegTrailPlace place;
    // Success does not mean that a trail exists: a negative segmentOffset says there is none.
    if (!LocateJpegTrail(bytes.data(), bytes.size(), kRootName, place))
        return false;
    struct stat st;
    if (fstat(file.GetFd(), &st) != 0)
        return false;

    size_t eoi = static_cast<size_t>(place.endOfImage);
    std::vector<uint8_t> out;
    // The 4 extra bytes are the marker and length field of the new segment.
    out.reserve(bytes.size() + text.size() + 4);
    if (place.segmentOffset < 0)
    {
        AppendRange(out, bytes, 0, eoi);
    }
    else
    {
        // Segments between the old trail and the marker move down; the new
        // trail follows them.
        size_t begin = static_cast<size_t>(place.segmentOffset);
        // segmentSize includes the four header bytes, so `end` is the first byte after the old
        // trail.
        size_t end = begin + static_cast<size_t>(place.segmentSize);
        AppendRange(out, bytes, 0, begin);
        AppendRange(out, bytes, end, eoi);
    }
    // The length counts itself but not the marker, high byte first. A text of 1000 bytes gives
    // 1002, or 0x03EA, and the header FF FE 03 EA, where FF FE marks a JPEG comment.
    size_t length = text.size() + 2;
    const uint8_t header[4] = {0xFF, 0xFE, static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length & 0xFF)};
    out.insert(out.end(), header, header + 4);
    out.insert(out.end(), text.begin(), text.end());
    AppendRange(out, bytes, eoi, bytes.size()); // the marker and whatever followed it
    return ReplaceFile(path, out, st.st_mode);
}

bool XAuditTrail::ReadFromFile(const std::string& path)
{
    CSimpleFile file;
    if (!file.Open(path, kReadFlags))
    {
        AppLog().Log(LogLevel::Error, "Cannot open file %s to read", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadJpeg(file, bytes, path))
        return false;
    SJpegTrailPlace place;
    // A file without a trail gives false with no log entry from this method.
    if (!LocateJpegTrail(bytes.data(), bytes.size(), kRootName, place) || place.segmentOffset < 0)
        return false;
    XParser parser;
    parser.Attach(this);
    // Skips the marker and the length field. A segment of 3004 bytes at offset 40000 has its 3000
    // bytes of text from 40004 on.
    const uint8_t* text = bytes.data() + place.segmentOffset + 4;
    size_t left = static_cast<size_t>(place.segmentSize) - 4;
    while (left > 0)
    {
        // Feeding stops at the first error; the parser keeps it for the check after the loop.
        size_t piece = std::min(left, kReadBlock);
        if (!parser.Feed(text, piece))
            break;
        text += piece;
        left -= piece;
    }
    if (parser.HasError())
    {
        AppLog().Log(LogLevel::Error, "Audit trail parsing error %s in line %u", parser.GetErrorText(),
                     parser.GetErrorLine());
        return false;
    }
    // As in Parse, an incomplete trail is logged and still accepted.
    if (XNode* missing = FindMissing(false))
        AppLog().Log(LogLevel::Error, "Missing required audit trail data %s", missing->GetName());
    return true;
}

int XAuditTrail::LoadTrailFromJpeg(const std::string& path, bool parse, std::vector<uint8_t>& buffer,
                                   size_t& trailOffset)
{
    // Both outputs are reset first, so every failure leaves an empty buffer and offset 0.
    buffer.clear();
    trailOffset = 0;
    CSimpleFile file;
    if (!file.Open(path, kReadFlags))
    {
        AppLog().Log(LogLevel::Error, "Cannot open file %s to read", path.c_str());
        return LoadCannotOpen;
    }
    std::vector<uint8_t> bytes;
    // A file that is too large is also reported as LoadIncompleteRead; only the log tells the
    // difference.
    if (!ReadJpeg(file, bytes, path))
        return LoadIncompleteRead;
    file.Close();
    SJpegTrailPlace place;
    if (!LocateJpegTrail(bytes.data(), bytes.size(), kRootName, place) || place.segmentOffset < 0)
        return LoadNoTrail;
    size_t begin = static_cast<size_t>(place.segmentOffset);
    size_t end = begin + static_cast<size_t>(place.segmentSize);
    buffer.reserve(bytes.size());
    // WriteToFile inserts the trail as one segment before the end-of-image marker, so joining the
    // bytes on either side of it restores the file as it was before the insertion. This is what
    // lets a signature made earlier still match.
    AppendRange(buffer, bytes, 0, begin);
    AppendRange(buffer, bytes, end, bytes.size());
    trailOffset = buffer.size();
    AppendRange(buffer, bytes, begin, end);
    if (parse)
    {
        XParser parser;
        parser.Attach(this);
        // The nodes are not cleared beforehand, hence the need for a fresh document: list items
        // would otherwise add up. Missing elements are not checked here.
        if (!parser.Feed(buffer.data() + trailOffset + 4, end - begin - 4))
        {
            buffer.clear();
            trailOffset = 0;
            return LoadParseFailed;
        }
    }
    return LoadOk;
}

bool XAuditTrail::SignFile(const std::string& path, bool cut, const std::string& certificatePem,
                           const std::string& privateKeyPem, PassPhraseCallback passPhraseCallback,
                           int32_t userValue)
{
    if (certificatePem.empty() || !passPhraseCallback)
        return false;
    // Emptied before anything can fail further on, so that a failed signing does not leave an
    // earlier signature in the document.
    m_data.m_videoChecksum.SetValue(std::wstring());
    m_data.m_signerCertificate.SetValue(std::wstring());
    std::unique_ptr<CSigningHelper> helper;
    if (CSigningHelper::Create(certificatePem, privateKeyPem, std::move(passPhraseCallback), userValue,
                               CSigningHelper::kDigestMd5Sha1, helper) != AuditOk)
        return false;

    CSimpleFile file;
    if (!file.Open(path, kWriteFlags))
    {
        AppLog().Log(LogLevel::Error, "Cannot open file to read %s", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadJpeg(file, bytes, path))
        return false;
    size_t signedLength = bytes.size();
    // With the marker at 49990 in a file of 50100 bytes, signedLength is 49992 and the last 108
    // bytes are dropped. If the marker cannot be located, the whole file is signed and nothing is
    // cut.
    if (cut)
    {
        SJpegTrailPlace place;
        if (LocateJpegTrail(bytes.data(), bytes.size(), kRootName, place))
            signedLength = static_cast<size_t>(place.endOfImage) + 2;
    }
    // Hashing in blocks gives the same digest as the single Update in VerifyFile. 40000 bytes go
    // in as 16384, 16384 and 7232. Sign before WriteToFile adds the trail, because verification
    // hashes the file without it.
    for (size_t at = 0; at < signedLength; at += kReadBlock)
        helper->Update(bytes.data() + at, std::min(kReadBlock, signedLength - at));
    if (!helper->CanSign())
        return false;
    uint8_t signature[CSigningHelper::kSignatureCapacity];
    // Holds the capacity on entry and the size of the signature afterwards.
    size_t length = sizeof signature;
    if (!helper->Sign(signature, length))
        return false;
    // The file is cut only once the signature exists: a signing that fails
    // leaves the file, and any trail in it, as it was.
    if (signedLength < bytes.size() && !file.SetLength(static_cast<int64_t>(signedLength)))
    {
        AppLog().Log(LogLevel::Error, "Cannot cut file %s", path.c_str());
        return false;
    }
    m_data.m_videoChecksum.SetValueUtf8(Base64Encode(signature, length));
    // Strips white space around the certificate. Text of nothing but white space is handled apart,
    // since substr would throw for a start of npos.
    size_t first = certificatePem.find_first_not_of(" \t\r\n\v\f");
    size_t last = certificatePem.find_last_not_of(" \t\r\n\v\f");
    m_data.m_signerCertificate.SetValueUtf8(
        first == std::string::npos ? std::string() : certificatePem.substr(first, last - first + 1));
    return true;
}

bool XAuditTrail::SignFile(const std::string& path, bool cut, const CSigningSettings& settings)
{
    SSigningMaterial material;
    if (LoadSigningMaterial(settings, material) != AuditOk)
        return false;
    // The callback refers to the phrase inside `material`, which outlives the SignFile call below;
    // the callback must not be kept beyond it.
    const CSecret& phrase = material.passPhrase;
    auto callback = [&phrase](char* buffer, int size, int32_t)
    { return CopyPassPhrase(phrase, buffer, size); };
    return SignFile(path, cut, material.certificatePem, material.privateKeyPem, callback, 0);
}
