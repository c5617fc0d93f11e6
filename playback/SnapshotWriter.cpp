/*
 * Decodes a packed bitmap from memory, saves it as a JPEG file and, if a trail is passed, signs
 * that file and embeds the sealed trail in it. WriteSnapshot drives the sequence, and
 * ImageFromPackedDib checks the header against the buffer before it reads pixels. The file is
 * written first because signing and embedding both work on its path; signature, checksum and
 * embedding then follow in that order. A failed signature does not stop the run, but a failed
 * save, checksum or embedding does, and the result keeps the flags of the steps already done.
 */
#include "playback/SnapshotWriter.h"

#include "audit/CSigningSettings.h"
#include "audit/XAuditTrail.h"

#include <QImageWriter>

#include <algorithm>
#include <cstring>

namespace
{

// Builds the little-endian value byte by byte, so the pointer needs no alignment and the host's
// byte order does not matter. The caller must guarantee four readable bytes.
uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

} // namespace

// A count given for 24 or 32 bits is honoured too, since such a table still lies before the pixels
// and has to be skipped.
uint32_t DibColourTableEntries(uint16_t bitCount, uint32_t usedColours)
{
    if (usedColours != 0)
        return usedColours;
    return bitCount <= 8 ? (1u << bitCount) : 0u;
}

QImage ImageFromPackedDib(const uint8_t* data, size_t size)
{
    // The header fields below are read from the first 40 bytes, so this test must come before
    // them.
    if (!data || size < 40)
        return {};
    const uint32_t headerSize = U32(data);
    const int32_t width = static_cast<int32_t>(U32(data + 4));
    const int32_t rawHeight = static_cast<int32_t>(U32(data + 8));
    const uint16_t bitCount = U16(data + 14);
    const uint32_t compression = U32(data + 16);
    const uint32_t usedColours = U32(data + 32);
    if (headerSize < 40 || headerSize > size || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN ||
        compression != 0 || width > 65535)
        return {};
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return {};
    const bool bottomUp = rawHeight > 0;
    // A negative height marks rows stored top-down: -480 means 480 rows, first row first.
    const int64_t height = bottomUp ? rawHeight : -static_cast<int64_t>(rawHeight);
    if (height > 65535)
        return {};
    const uint64_t colours = DibColourTableEntries(bitCount, usedColours);
    if (colours > 256)
        return {};
    const uint64_t pixelsAt = headerSize + 4 * colours;
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits or 15 bytes, and take 16.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
    // The first comparison keeps the unsigned subtraction in the second from wrapping around.
    if (pixelsAt > size || stride * static_cast<uint64_t>(height) > size - pixelsAt)
        return {};

    QImage image(width, static_cast<int>(height), QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const uint8_t* table = data + headerSize;
    for (int64_t y = 0; y < height; ++y)
    {
        const uint8_t* row = data + pixelsAt + stride * static_cast<uint64_t>(bottomUp ? height - 1 - y : y);
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (int32_t x = 0; x < width; ++x)
        {
            if (bitCount >= 24)
            {
                const uint8_t* p = row + static_cast<size_t>(x) * (bitCount / 8);
                // Pixels are stored blue, green, red; the fourth byte of a 32-bit pixel is
                // ignored.
                out[x] = qRgb(p[2], p[1], p[0]);
                continue;
            }
            const uint32_t bit = static_cast<uint32_t>(x) * bitCount;
            // The leftmost pixel sits in the highest bits. With 4 bits and x = 3, bit is 12, so
            // byte 1 is read with shift 0, its low half.
            const uint32_t shift = 8 - bitCount - (bit % 8);
            const uint32_t index = (row[bit / 8] >> shift) & ((1u << bitCount) - 1);
            // A table may be shorter than the bit depth allows; indexes beyond it turn black
            // instead of reading pixel bytes as colours.
            if (index >= colours)
                out[x] = qRgb(0, 0, 0);
            else
                out[x] = qRgb(table[4 * index + 2], table[4 * index + 1], table[4 * index]);
        }
    }
    return image;
}

SSnapshotResult WriteSnapshot(const uint8_t* dib, size_t size, const std::string& path, XAuditTrail* trail,
                              const CSigningSettings& signing)
{
    SSnapshotResult result;
    const QImage image = ImageFromPackedDib(dib, size);
    if (image.isNull())
    {
        result.problem = "The picture could not be read.";
        return result;
    }
    // The explicit format makes the file a JPEG whatever the extension of the path.
    QImageWriter writer(QString::fromStdString(path), "jpeg");
    if (!writer.write(image))
    {
        result.problem = "The file could not be written: " + writer.errorString().toStdString();
        return result;
    }
    result.saved = true;
    if (!trail)
        return result;

    // Present and empty until a signature exists: a trail written without
    // one verifies as unsigned, never as tampered.
    trail->m_data.m_videoChecksum.SetValue(std::wstring());
    trail->m_data.m_signerCertificate.SetValue(std::wstring());
    SSigningMaterial material;
    result.signingError = LoadSigningMaterial(signing, material);
    if (result.signingError == AuditOk)
    {
        const CSecret& phrase = material.passPhrase;
        // The callback holds the pass phrase by reference, so material has to outlive the SignFile
        // call.
        auto callback = [&phrase](char* buffer, int capacity, int32_t) { return CopyPassPhrase(phrase, buffer, capacity); };
        result.signedPicture = trail->SignFile(path, true, material.certificatePem, material.privateKeyPem, callback, 0);
        // The set-up check names what is wrong with the key material.
        if (!result.signedPicture)
            result.signingError = CheckSigningSetup(signing);
    }
    // If the set-up check finds no fault after a failed signing, signingError is AuditOk and the
    // general text is used.
    if (!result.signedPicture)
        result.problem = result.signingError != AuditOk ? AuditErrorText(result.signingError)
                                                        : "The picture could not be signed.";
    trail->UpdateChecksum(false);
    // Success is read from the checksum field itself. A failure from here on replaces an earlier
    // signing message in problem, while signingError keeps its value.
    result.sealed = !trail->m_checksum.GetValue().empty();
    if (!result.sealed)
    {
        result.problem = "The audit trail could not be sealed.";
        return result;
    }
    if (!trail->WriteToFile(path))
    {
        result.problem = "The audit trail could not be written into the file.";
        return result;
    }
    result.embedded = true;
    return result;
}
