// The firmware package Program.bin: byte layout, sub-image table reader, extraction and CRC check.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte layout of a package (all numbers unsigned 32-bit little-endian):
//   0    head        256 bytes   version text "inner$note$public$crcSum"
//   256  compatlist  1792 bytes  compatible board types separated by '$'
//   2048 count       4 bytes     number of table entries; 0 is invalid
//   2052 table       count x 144 UPDATE_FILE_STRUCT_S entries back to back
//   ...  filler      up to 4095  never read, not covered by the CRC
//   4096 data region to the end  the sub-images' bytes, covered by the CRC
#define UPDATE_PKG_HEAD_SIZE 256U
#define UPDATE_PKG_COMPAT_SIZE 1792U
#define UPDATE_PKG_TABLE_OFFSET 2048U
#define UPDATE_PKG_ENTRY_OFFSET 2052U
#define UPDATE_PKG_DATA_OFFSET 4096U
#define UPDATE_PKG_ENTRY_SIZE 144U
// Entries that end before the data region: 2052 + 14 x 144 = 4068.
#define UPDATE_PKG_MAX_HEAD_ENTRIES 14U
// The one copy buffer of every extraction and CRC pass.
#define UPDATE_COPY_CHUNK 262144U

// Characters kept of each head field, and of the compatibility list.
#define UPDATE_PKG_INNER_VERSION_LEN 128U
#define UPDATE_PKG_NOTE_LEN 32U
#define UPDATE_PKG_PUB_VERSION_LEN 128U
#define UPDATE_PKG_CRCSUM_LEN 16U
#define UPDATE_PKG_HEAD_FIELDS 4U
#define UPDATE_PKG_COMPAT_MAX_BOARDS 64U
#define UPDATE_PKG_BOARD_TYPE_LEN 19U
#define UPDATE_PKG_SEPARATOR '$'

// Entries with fixed roles, relative to the index of the web plug-in (ActiveX) slot.
#define UPDATE_PKG_UPDATER_FROM_ACTIVEX 3U
#define UPDATE_PKG_CUSTOM_FROM_ACTIVEX 5U

// Every table handed out by UPDATE_GetFileStruct has exactly this many entries; those at or beyond the
// package's count are zero (absent). Every index a partition layout or a fixed role uses is below it, so
// users index the table without knowing the count.
#define UPDATE_PKG_TABLE_MIN_ENTRIES 16U

// Start value of the CRC of the data region (CRC-32/MPEG-2, no final exclusive-or).
#define UPDATE_CRC32_MPEG2_INIT 0xFFFFFFFFU

// One sub-image entry, byte for byte as stored in the package.
struct UPDATE_FILE_STRUCT_S {
    char FileName[128];    // NUL-padded name, for log lines only (terminated by the reader)
    uint32_t FileLength;   // bytes of the sub-image; 0 marks an absent sub-image
    uint32_t FileOffset;   // first byte of the sub-image, from byte 0 of the package
    uint32_t FlashOffset;  // place in the flash for the flash writer
    uint32_t Reserved;     // not read
};
static_assert(sizeof(UPDATE_FILE_STRUCT_S) == UPDATE_PKG_ENTRY_SIZE, "sub-image entry is 144 bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the package is read byte for byte (little-endian)");

// Reads the sub-image table of the package. Returns a heap array (release it with free()) of exactly
// UPDATE_PKG_TABLE_MIN_ENTRIES entries, or null. Entries beyond the count or beyond the end of the file are
// zero; FileName is always terminated.
UPDATE_FILE_STRUCT_S* UPDATE_GetFileStruct(const char* pszBinFile);

// Copies FileLength bytes from FileOffset of the package into pszUnpackFileName (created 0777 less the
// umask, truncated when present; a symbolic link at that name is replaced, never written through).
// 0, or -1; a package that ends before FileLength bytes is -1 and leaves no target behind.
int UPDATE_UnpackFile(const char* pszBinFile, uint32_t FileOffset, uint32_t FileLength,
                      const char* pszUnpackFileName);

// Extracts the updater entry to the run's staged updater (UPDATE_StagedBusybox); returns the result of
// UPDATE_UnpackFile, or -1 when the run has no directory.
int UPDATE_ReplaceUpdate(const UPDATE_FILE_STRUCT_S* pstUpdate, const char* pszBinFile);

// 0 when the CRC of the package's data region equals ulCrc; -1 when it differs or cannot be computed.
int UPDATE_CheckCrc(uint32_t ulCrc, const char* pszBinFile);

// CRC of the data region of an open package: 0 and *pulCrc set, or -1 with *pulCrc untouched.
int UPDATE_CountFileCrc(int fd, uint32_t* pulCrc);

// Advances the running CRC-32/MPEG-2 ulCrc over ulLen bytes at pBuf.
uint32_t UPDATE_Crc32Mpeg2(const void* pBuf, size_t ulLen, uint32_t ulCrc);
