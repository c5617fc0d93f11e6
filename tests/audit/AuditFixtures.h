// Test material for the audit tests, made at test time by outside tools:
// a test CA, a signer certificate issued by it with a pass-phrase-protected
// key, an unrelated self-signed "intruder", and JPEG pictures from ffmpeg.
#pragma once

#include "tests/support/TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

struct SAuditKeys
{
    std::string folder;
    std::string caCert;      // paths
    std::string signerCert;
    std::string signerKey;   // encrypted with kPassPhrase
    std::string signerPub;
    std::string intruderCert;
    std::string intruderKey; // unencrypted
    std::string signerCertPem; // contents
    std::string signerKeyPem;
    std::string intruderCertPem;
    std::string intruderKeyPem;
    bool ok = false;
};

constexpr char kPassPhrase[] = "evidence pass";

// Made once per test program (into a folder removed at exit).
const SAuditKeys& AuditKeys();

// A baseline JPEG of the given size made by ffmpeg; empty when ffmpeg fails.
std::vector<uint8_t> MakeJpeg(const TempDir& dir, int width, int height);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The pass-phrase callback of the tests: answers kPassPhrase.
int TestPassPhrase(char* buffer, int size, int32_t userValue);

// An audit database made by the sqlite3 program: the recorders' schema,
// then the SQL `rows`. Fails the current test when sqlite3 does.
void MakeAuditDatabase(const std::string& path, const std::string& rows);
// One T_FILE_DATA row for the file named `name` (backslashes, relative to
// the database's folder).
std::string AuditFileRow(int id, const std::string& name, long long trigger = 0,
                         const std::string& place = "HOST / guard");

// A JPEG snapshot checked as its format is described, with the openssl
// program and none of the program's audit code: the trail segment is the
// comment right before the end-of-image marker; its seal is the SHA-1 of
// the XML prolog followed by the "audit_data" element, as upper-case hex
// pairs joined by ":"; the signature is the RSA signature (MD5 and SHA-1
// side by side, no DigestInfo) of the file without that segment, checked
// with the key of the certificate the trail carries. Answers "intact",
// "no trail", "seal mismatch", "unsigned" or "signature mismatch".
std::string CheckSnapshotIndependently(const std::string& path, const TempDir& scratch);
