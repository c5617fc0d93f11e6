// Keys, certificates and pictures for the audit tests.
#include "tests/audit/AuditFixtures.h"

#include "tests/support/Oracle.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace
{
const char kSchema[] =
    "CREATE TABLE T_FILE_DATA(FD_ID INTEGER, FD_NAME TEXT, FD_ORIGIN_FILE TEXT, FD_OWNER TEXT,"
    " FD_SYSTEM_USER TEXT, FD_CREATION_TIME INTEGER, FD_V_MATERIAL_BEGIN INTEGER, FD_V_MATERIAL_END INTEGER,"
    " FD_DESCRIPTION TEXT, FD_CAMERA_NAME TEXT, FD_CAMERA_ID INTEGER, FD_CREATION_PLACE TEXT,"
    " FD_TRIGER_ID INTEGER, FD_SENSOR_ID INTEGER, FD_ALARM_CODE INTEGER);"
    "CREATE TABLE T_FILE_OPERATION_LOG(FOL_FILE_ID INTEGER, FOL_OPERATION_NU INTEGER, FOL_TIME INTEGER,"
    " FOL_USER TEXT, FOL_OPERATION TEXT);"
    "CREATE TABLE T_SYSTEM_ALARMS(ALARM_ID INTEGER, ALARM_CODE INTEGER, TIME INTEGER, DEVICE_ID INTEGER,"
    " RAISED TEXT, DESCRYPTION TEXT);";

bool Run(const std::string& command)
{
    int status = -1;
    RunCommand(command + " >/dev/null 2>&1", &status);
    return status == 0;
}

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
    static TempDir folder;
    static SAuditKeys keys = MakeKeys(folder.Path());
    return keys;
}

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
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
    WriteFileText(path + ".sql", std::string(kSchema) + rows);
    int status = -1;
    const std::string out = RunCommand("sqlite3 '" + path + "' < '" + path + ".sql' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    std::filesystem::remove(path + ".sql");
}

std::string AuditFileRow(int id, const std::string& name, long long trigger, const std::string& place)
{
    return "INSERT INTO T_FILE_DATA VALUES(" + std::to_string(id) + ",'" + name +
           "','orig.rec','Owner','sysuser',1700000000,1700000100,1700000050,'desc','Gate',7,'" + place + "'," +
           std::to_string(trigger) + ",3,9);";
}

