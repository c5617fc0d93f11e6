#!/usr/bin/env python3
"""Writes the seed corpora of the media fuzz targets that read ".rec"
images and elementary streams: fuzz/corpus/RecReader, RecHeader,
StreamParsers and the engine's record cursor, RcvRecCursor. The streams are tiny ffmpeg encodes made here; the images
follow the stored ".rec" layout (541-byte header, records of a 36-byte
"RFL2" or 32-byte "RFLE" header and a 1 KiB payload padded with zeros,
the "RFL2" trailer). Run from the repository's top folder."""
import hashlib
import os
import struct
import subprocess
import tempfile

START = 130000000000000000  # 100 ns since 1601 (2012)
PAYLOAD = 1024


def encode(encoder, fmt, frames, extra=()):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "clip")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=16x16:rate=25", "-frames:v", str(frames), "-c:v", encoder,
                        "-g", "4", "-bf", "0", *extra, "-f", fmt, path], check=True)
        with open(path, "rb") as f:
            return f.read()


def header(magic, name, flags):
    h = bytearray(541)
    h[0:4] = magic
    struct.pack_into("<II", h, 4, PAYLOAD // 1024, 0)
    h[12:12 + len(name)] = name
    h[268:268 + 5] = b"seeds"
    struct.pack_into("<qq", h, 524, START, 0)
    h[540] = flags
    return h


def record(magic, compression, time, payload, container=0):
    size = 36 if magic == b"RFL2" else 32
    r = bytearray(size)
    r[0:4] = magic
    struct.pack_into("<I", r, 4, 77)
    r[8] = compression
    r[9] = container
    if size == 36:
        r[10] = 25
    struct.pack_into("<Iq", r, 12, 1500000, time)
    return bytes(r) + payload.ljust(PAYLOAD, b"\0")


def image(magic, compression, stream, container=0):
    h = header(magic, b"Gate", 0)
    records = [stream[i:i + PAYLOAD] for i in range(0, len(stream), PAYLOAD)]
    struct.pack_into("<I", h, 8, len(records))
    body = bytes(h) + b"".join(record(magic, compression, START + 400000 * n, p, container)
                               for n, p in enumerate(records))
    if magic == b"RFL2":
        body += struct.pack("<I", 0x87654321) + hashlib.md5(body).digest() + bytes(16)
    return body


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def cursor_seeds():
    """The engine's cursor takes the H.264 and Motion JPEG images the reader
    refuses: a control byte (bit 0: a password) and the image."""
    h264 = encode("libx264", "h264", 5, ["-pix_fmt", "yuv420p"])
    jpeg = encode("mjpeg", "mjpeg", 3, ["-pix_fmt", "yuvj420p"])
    ts = encode("libx264", "mpegts", 3, ["-pix_fmt", "yuv420p", "-mpegts_copyts", "1"])
    cursor = "fuzz/corpus/RcvRecCursor"
    write(cursor, "rfl2-h264.bin", b"\x00" + image(b"RFL2", 10, h264))
    write(cursor, "rfle-mjpeg.bin", b"\x00" + image(b"RFLE", 2, jpeg))
    write(cursor, "rfl2-h264-ts.bin", b"\x00" + image(b"RFL2", 10, ts, 4))
    write(cursor, "rfl2-mpeg4.bin", b"\x00" + image(b"RFL2", 6, encode("mpeg4", "m4v", 4)))


def main():
    mpeg4 = encode("mpeg4", "m4v", 8)
    mpeg2 = encode("mpeg2video", "mpeg2video", 8)
    h264 = encode("libx264", "h264", 1, ["-profile:v", "high", "-pix_fmt", "yuv420p", "-x264opts", "cqm=jvt"])
    jpeg = encode("mjpeg", "mjpeg", 1, ["-pix_fmt", "yuvj420p"])

    # The reader's target takes a control byte first (bit 0: a password).
    reader = "fuzz/corpus/RecReader"
    write(reader, "rfl2-mpeg4.bin", b"\x00" + image(b"RFL2", 6, mpeg4))
    write(reader, "rfle-mpeg4.bin", b"\x00" + image(b"RFLE", 6, mpeg4))
    write(reader, "rfl2-mpeg2.bin", b"\x00" + image(b"RFL2", 4, mpeg2))

    rec = "fuzz/corpus/RecHeader"
    write(rec, "rfl2-header.bin", bytes(header(b"RFL2", b"Gate", 1)) + record(b"RFL2", 6, START, b"")[:36])
    write(rec, "overlay.txt", b"#CAM_OV\nNAME=Gate\nDATE=1\nTIME=1\nX=10\nY=20\n")

    parsers = "fuzz/corpus/StreamParsers"
    write(parsers, "mpeg4-head.bin", mpeg4[:160])
    write(parsers, "mpeg2-head.bin", mpeg2[:160])
    write(parsers, "h264-head.bin", h264[:160])
    write(parsers, "jpeg-head.bin", jpeg[:400])
    packet = bytearray(b"\x47\x41\x00\x10" + b"\x00\x00\x01\xE0\x00\x00\x80\x80\x05\x21\x00\x01\x00\x01")
    write(parsers, "ts-packet.bin", bytes(packet) + mpeg2[:188 - len(packet)])

    cursor_seeds()


if __name__ == "__main__":
    main()
