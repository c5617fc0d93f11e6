// Keys, certificates and pictures for the audit tests.
#include "tests/audit/AuditFixtures.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace
{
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
