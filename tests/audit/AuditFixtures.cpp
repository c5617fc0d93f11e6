// Keys, certificates and pictures for the audit tests.
#include "tests/audit/AuditFixtures.h"

#include "tests/support/Oracle.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

namespace
{
// AuditFileRow inserts without naming columns, so the order of the 15 columns in T_FILE_DATA has
// to match its values. The column names are spelled as the tables have them and must stay so for
// queries to find them.
const char kSchema[] =
    "CREATE TABLE T_FILE_DATA(FD_ID INTEGER, FD_NAME TEXT, FD_ORIGIN_FILE TEXT, FD_OWNER TEXT,"
    " FD_SYSTEM_USER TEXT, FD_CREATION_TIME INTEGER, FD_V_MATERIAL_BEGIN INTEGER, FD_V_MATERIAL_END INTEGER,"
    " FD_DESCRIPTION TEXT, FD_CAMERA_NAME TEXT, FD_CAMERA_ID INTEGER, FD_CREATION_PLACE TEXT,"
    " FD_TRIGER_ID INTEGER, FD_SENSOR_ID INTEGER, FD_ALARM_CODE INTEGER);"
    "CREATE TABLE T_FILE_OPERATION_LOG(FOL_FILE_ID INTEGER, FOL_OPERATION_NU INTEGER, FOL_TIME INTEGER,"
    " FOL_USER TEXT, FOL_OPERATION TEXT);"
    "CREATE TABLE T_SYSTEM_ALARMS(ALARM_ID INTEGER, ALARM_CODE INTEGER, TIME INTEGER, DEVICE_ID INTEGER,"
    " RAISED TEXT, DESCRYPTION TEXT);";

// Runs a shell command with its output thrown away and tells only whether it exited with 0. The
// status starts at -1, so a status that is not filled in counts as a failure.
bool Run(const std::string& command)
{
    int status = -1;
    RunCommand(command + " >/dev/null 2>&1", &status);
    return status == 0;
}

// Makes a CA, a signer certified by it and an intruder. The intruder has the signer's common name
// but a self-signed certificate, so a check by name alone cannot tell the two apart. The paths are
// filled in even when a command fails; `ok` tells whether the files can be used.
SAuditKeys MakeKeys(const std::string& folder)
{
    SAuditKeys k;
    k.folder = folder;
    k.caCert = folder + "/ca.crt";
    k.signerCert = folder + "/signer.crt";
    k.signerKey = folder + "/signer.key";
    k.signerPub = folder + "/signer.pub";
    k.intruderCert = folder + "/intruder.crt";
    k.intruderKey = folder + "/intruder.key";
    std::string d = "'" + folder + "'";
    // Each command needs the files of those before it: the CA signs the signer's request, and the
    // public key is taken from the resulting certificate. The chain stops at the first failure.
    // Only the signer's key is encrypted, with kPassPhrase; -nodes leaves the other two keys
    // plain.
    k.ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
               "/ca.crt -days 3650 -subj '/CN=Quillbeam Test CA/O=Test Lab'") &&
           Run("openssl req -newkey rsa:2048 -keyout " + d + "/signer.key -passout 'pass:" + kPassPhrase +
               "' -out " + d + "/signer.csr -subj '/CN=Snapshot Signer/O=Test Lab/OU=Evidence/emailAddress=signer@example.com'") &&
           Run("openssl x509 -req -in " + d + "/signer.csr -CA " + d + "/ca.crt -CAkey " + d +
               "/ca.key -set_serial 0x00A1B2C3D4 -days 365 -out " + d + "/signer.crt") &&
           Run("openssl x509 -in " + d + "/signer.crt -pubkey -noout -out " + d + "/signer.pub") &&
           Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/intruder.key -out " + d +
               "/intruder.crt -days 365 -subj '/CN=Snapshot Signer/O=Test Lab'");
    k.signerCertPem = ReadFileText(k.signerCert);
    k.signerKeyPem = ReadFileText(k.signerKey);
    k.intruderCertPem = ReadFileText(k.intruderCert);
    k.intruderKeyPem = ReadFileText(k.intruderKey);
    return k;
}
} // namespace

const SAuditKeys& AuditKeys()
{
    // Both statics are set up once, on the first call, and in this order, because the keys are
    // written into the folder. Later calls share the same keys, which saves generating RSA keys
    // for each test.
    static TempDir folder;
    static SAuditKeys keys = MakeKeys(folder.Path());
    return keys;
}

// Has ffmpeg draw one frame of its test pattern and returns the JPEG's bytes, or an empty vector
// when ffmpeg fails. The size is part of the file name, so pictures of different sizes can share a
// folder.
std::vector<uint8_t> MakeJpeg(const TempDir& dir, int width, int height)
{
    std::string path = dir.File("ffmpeg_" + std::to_string(width) + "x" + std::to_string(height) + ".jpg");
    if (!Run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
             std::to_string(height) + " -frames:v 1 '" + path + "'"))
        return {};
    return ReadBytes(path);
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, because the iterator of a failed stream
    // equals the end iterator at once.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the pass phrase without a terminating zero and returns its length. When it does not fit,
// nothing is written and the result is 0, so the caller never gets a shortened phrase.
int TestPassPhrase(char* buffer, int size, int32_t)
{
    int n = static_cast<int>(std::strlen(kPassPhrase));
    if (n > size)
        return 0;
    std::memcpy(buffer, kPassPhrase, static_cast<size_t>(n));
    return n;
}

// Makes an audit database with the sqlite3 program: the schema, then `rows`.
void MakeAuditDatabase(const std::string& path, const std::string& rows)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The SQL goes through a file beside the database, which spares quoting the rows for the
    // shell.
    WriteFileText(path + ".sql", std::string(kSchema) + rows);
    int status = -1;
    const std::string out = RunCommand("sqlite3 '" + path + "' < '" + path + ".sql' 2>&1", &status);
    // A fatal assertion leaves only this function, so the calling test runs on unless it checks
    // for the failure. The .sql file then stays behind, as its removal comes after this line.
    ASSERT_EQ(status, 0) << out;
    std::filesystem::remove(path + ".sql");
}

// Builds one T_FILE_DATA insert with fixed values around the four arguments. Name and place go
// between single quotes as they are, so a quote inside them has to be doubled by the caller.
std::string AuditFileRow(int id, const std::string& name, long long trigger, const std::string& place)
{
    return "INSERT INTO T_FILE_DATA VALUES(" + std::to_string(id) + ",'" + name +
           "','orig.rec','Owner','sysuser',1700000000,1700000100,1700000050,'desc','Gate',7,'" + place + "'," +
           std::to_string(trigger) + ",3,9);";
}


namespace
{
std::string Between(const std::string& text, const std::string& open, const std::string& close, bool withTags)
{
    const size_t begin = text.find(open);
    // The closing text is searched from the opening one on, so an earlier stray one is passed
    // over. Either one missing gives an empty string, the same result as an empty element.
    const size_t end = text.find(close, begin == std::string::npos ? 0 : begin);
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    // With an opening text of 12 characters at 10 and the closing one at 50, the content is the 28
    // characters from 22 on.
    return withTags ? text.substr(begin, end + close.size() - begin)
                    : text.substr(begin + open.size(), end - begin - open.size());
}

std::string XmlUnescape(std::string text)
{
    // The ampersand comes last. Decoded first, it could form new entities that the later passes
    // would decode again, and text escaped twice would lose both layers.
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities)
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::strlen(entity), plain);
    return text;
}
} // namespace

// Checks a snapshot with the openssl program instead of the code under test. The answers come in a
// fixed order: first the trail, then the seal over its data, then the presence of a signature,
// then the signature itself. "intact" means that the picture fits the certificate carried in the
// file; who issued that certificate is not examined.
std::string CheckSnapshotIndependently(const std::string& path, const TempDir& scratch)
{
    const std::vector<uint8_t> bytes = ReadBytes(path);
    size_t eoi = std::string::npos;
    // Searches backwards for the last end-of-image marker, FF D9. With fewer than two bytes the
    // condition fails at once and nothing is read.
    for (size_t i = bytes.size() >= 2 ? bytes.size() - 2 : 0; i + 1 < bytes.size(); --i)
    {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9)
        {
            eoi = i;
            break;
        }
        // The index is unsigned: going below 0 would wrap to a huge value whose i + 1 is 0 again,
        // and the condition would let it through.
        if (i == 0)
            break;
    }
    // A comment segment needs at least four bytes before the marker, two for its own marker and
    // two for the length. This also keeps eoi - 4 below from wrapping.
    if (eoi == std::string::npos || eoi < 4)
        return "no trail";
    size_t segment = std::string::npos;
    for (size_t j = eoi - 4;; --j)
    {
        // FF FE opens a JPEG comment, and its big-endian length counts the two length bytes but
        // not the marker. The segment must end exactly at the end marker: at 1000 with length 258
        // it ends at 1260. That exact fit sorts out chance FF FE pairs inside the picture data.
        if (bytes[j] == 0xFF && bytes[j + 1] == 0xFE && j + 2 + (size_t(bytes[j + 2]) << 8 | bytes[j + 3]) == eoi)
        {
            segment = j;
            break;
        }
        if (j == 0)
            break;
    }
    if (segment == std::string::npos)
        return "no trail";
    // The text starts after the four bytes of marker and length.
    const std::string text(bytes.begin() + static_cast<long>(segment) + 4, bytes.begin() + static_cast<long>(eoi));
    if (text.find("<audit_trail>") == std::string::npos)
        return "no trail";

    const std::string data = Between(text, "<audit_data>", "</audit_data>", true);
    // The seal covers the XML declaration directly followed by the element with its tags. A line
    // break between them would change the digest.
    WriteFileText(scratch.File("sealed.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + data);
    std::string sha1 = RunCommand("openssl dgst -sha1 -r '" + scratch.File("sealed.xml") + "'");
    // With -r openssl prints the digest first, then a space and the file name.
    sha1 = sha1.substr(0, sha1.find(' '));
    std::string seal;
    // Turns the digest into upper-case pairs with colons between them: a1b2 becomes A1:B2.
    for (size_t i = 0; i + 1 < sha1.size(); i += 2)
        seal += (i ? ":" : "") + std::string{static_cast<char>(std::toupper(sha1[i])),
                                             static_cast<char>(std::toupper(sha1[i + 1]))};
    // 20 bytes make 40 digits and 19 colons, 59 characters. The length check keeps output that is
    // not a SHA-1 digest from being compared as a seal.
    if (data.empty() || seal.size() != 59 || seal != Between(text, "<audit_checksum>", "</audit_checksum>", false))
        return "seal mismatch";

    const std::string signature = Between(text, "<video_checksum>", "</video_checksum>", false);
    const std::string certificate = XmlUnescape(Between(text, "<signer_certificate>", "</signer_certificate>", false));
    if (signature.empty() || certificate.empty())
        return "unsigned";
    // The signature covers the file without the comment segment: the bytes before it, then those
    // from the end marker on. The trail, which holds the signature, cannot be part of what is
    // signed.
    std::vector<uint8_t> picture(bytes.begin(), bytes.begin() + static_cast<long>(segment));
    picture.insert(picture.end(), bytes.begin() + static_cast<long>(eoi), bytes.end());
    WriteBytes(scratch.File("picture.bin"), picture);
    // openssl base64 reads its input by lines, so the text needs a line end.
    WriteFileText(scratch.File("signature.b64"), signature + "\n");
    WriteFileText(scratch.File("signer.pem"), certificate + "\n");
    int status = -1;
    // Takes the public key from the certificate, decodes the signature and verifies it over the
    // MD5 and SHA-1 digests joined together, 36 bytes. The steps are chained, so a certificate or
    // signature that cannot be read also ends as "signature mismatch".
    RunCommand("openssl x509 -pubkey -noout -in '" + scratch.File("signer.pem") + "' > '" +
                   scratch.File("signer.pub") + "' && openssl base64 -d -in '" + scratch.File("signature.b64") +
                   "' -out '" + scratch.File("signature.bin") + "' && openssl dgst -md5-sha1 -verify '" +
                   scratch.File("signer.pub") + "' -signature '" + scratch.File("signature.bin") + "' '" +
                   scratch.File("picture.bin") + "' 2>&1",
               &status);
    return status == 0 ? "intact" : "signature mismatch";
}
