#!/usr/bin/env bash
# Writes the seed corpora of the storage fuzz targets that read a running
# loop into fuzz/corpus/<Name>/. Needs ffmpeg and sqlite3. The control bytes
# in front of the store's content are described in fuzz/storage/FuzzLoop.h.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

control() { printf "$1" | head -c 16; }

# A Matroska stream of three tiny pictures, as a recorder leaves it in a loop.
ffmpeg -hide_banner -loglevel error -f lavfi -i color=c=gray:size=16x16:rate=5 -frames:v 3 \
  -c:v mjpeg -f matroska -fflags +bitexact -flags +bitexact "$work/r.mkv"
pattern() { python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 131 + 7) & 255 for i in range($1)))"; }

mkdir -p fuzz/corpus/SimpleEbmlLoopView fuzz/corpus/RecLoopView fuzz/corpus/LoopCatalogue fuzz/corpus/ChainLoading
# c0 codec 16 (Matroska), 25 fps; c12 the recording: 0 "a", 1 "b", 2 a loop fragment.
{ control '\xc8\x55\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00'; cat "$work/r.mkv"; } \
  > fuzz/corpus/SimpleEbmlLoopView/a_whole
{ control '\xc8\x55\x00\x00\x00\x00\x02\x00\x00\x00\x10\x05\x01\x00\x00\x00'; head -c 1024 /dev/zero; cat "$work/r.mkv"; } \
  > fuzz/corpus/SimpleEbmlLoopView/b_wrapped
{ control '\xc8\x55\x03\x04\x08\x00\x00\x00\x20\x30\x07\x00\x02\x00\x00\x00'; cat "$work/r.mkv"; } \
  > fuzz/corpus/SimpleEbmlLoopView/fragment_damaged
{ control '\x01\x55\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00'; pattern 1536; } \
  > fuzz/corpus/RecLoopView/a_plain
{ control '\x01\x55\x08\x00\x00\x00\x00\x00\x00\x00\x30\x03\x01\x0e\x00\x00'; pattern 1024; } \
  > fuzz/corpus/RecLoopView/b_scrambled_encrypted
{ control '\x01\xff\x15\x06\x09\x0c\x05\x02\x20\x40\x05\x09\x02\x04\x00\x00'; pattern 512; } \
  > fuzz/corpus/RecLoopView/fragment_damaged

# Catalogues of both generations, on 512-byte pages to stay small.
catalogue() {
  rm -f "$2"
  sqlite3 "$2" "PRAGMA page_size=512; $1 VACUUM;"
}
current="CREATE TABLE T_CHAIN(REC_ID INTEGER, BLOCK_NO INTEGER, FROM_SEC INTEGER, TO_SEC INTEGER, PRIMARY KEY(REC_ID,BLOCK_NO));
CREATE TABLE T_FILES(FILE_ID INTEGER, FILE_NAME TEXT, FILE_DESC TEXT, FILE_LEN_SECT INTEGER, START_TIME INTEGER, END_TIME INTEGER, CREATION_TIME INTEGER, EXPIRATION_PERIOD INTEGER, INDEX_TYPE TEXT, LOCKED INTEGER, PRIMARY KEY(FILE_ID));
CREATE TABLE T_BREAKS(SECTOR_NO INTEGER, BREAK_TIME INTEGER, BREAK_REASON INTEGER, PRIMARY KEY(SECTOR_NO));
CREATE TABLE T_TAGS(TAG_ID INTEGER, TAG_START_SECTOR_NO INTEGER, TAG_DESC TEXT, TAG_CREATION_TIME INTEGER, TAG_START_TIME INTEGER, TAG_END_TIME INTEGER, PRIMARY KEY(TAG_ID));
CREATE TABLE T_LOOP_INFO(INFO_PARAM TEXT, INFO_VALUE TEXT, PRIMARY KEY(INFO_PARAM));
INSERT INTO T_FILES VALUES(0,'a','fuzz',12,'132592347710000000','132592347930000000','132592347670000000','0','MKV',0);
INSERT INTO T_FILES VALUES(1,'b','fuzz',12,'132592347950000000','132592348170000000','132592347670000000','0','MKV',1);
INSERT INTO T_CHAIN VALUES(0,0,2,13); INSERT INTO T_CHAIN VALUES(1,0,14,23); INSERT INTO T_CHAIN VALUES(1,1,0,1);
INSERT INTO T_BREAKS VALUES(13,'132592347930000000',0);
INSERT INTO T_TAGS VALUES(0,5,'tag','0','132592347770000000','132592347870000000');
INSERT INTO T_LOOP_INFO VALUES('LOOP_NAME','Hall'); INSERT INTO T_LOOP_INFO VALUES('LOOP_ID','7');"
previous="CREATE TABLE T_CHAIN(REC_ID INTEGER, BLOCK_NO INTEGER, FROM_SEC INTEGER, TO_SEC INTEGER, PRIMARY KEY(REC_ID,BLOCK_NO));
CREATE TABLE T_FILES(FILE_ID INTEGER, FILE_NAME TEXT, FILE_DESC TEXT, FILE_LEN_SECT INTEGER, START_TIME INTEGER, END_TIME INTEGER, PRIMARY KEY(FILE_ID));
CREATE TABLE T_FILE_CREATION(FILE_ID INTEGER, CREATION_TIME INTEGER, PRIMARY KEY(FILE_ID));
INSERT INTO T_FILES VALUES(0,'a','fuzz',12,'132592347710000000','132592347930000000');
INSERT INTO T_FILE_CREATION VALUES(0,'132592347670000000');
INSERT INTO T_CHAIN VALUES(0,0,2,13);"
catalogue "$current" fuzz/corpus/LoopCatalogue/current
catalogue "$previous" fuzz/corpus/LoopCatalogue/previous

# Chain rows: 11 bytes each (selector, recording, block, first, last).
row() { python3 -c "import struct,sys; sys.stdout.buffer.write(struct.pack('<BBbii', $1, $2, $3, $4, $5))"; }
{ row 0x80 0 0 12 0; row 0x81 1 0 12 0; row 0 0 0 2 13; row 0 1 0 14 23; row 0 1 1 0 1; } \
  > fuzz/corpus/ChainLoading/two_recordings
{ row 0x80 2 0 5 0; row 0 2 0 9 3; row 0 2 -1 -5 -1; } > fuzz/corpus/ChainLoading/reversed_blocks
