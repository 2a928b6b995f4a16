// The numbers of the RAR 1.5 to 4.x block format, for the parser (Rar4Blocks.cpp) and the walk.
// Every block starts with a 7-byte head: CRC (2 bytes), type (1), flags (2), size (2).
// The host-system byte of file headers is numbered as the library reports it (HostSystem in
// ArchiveEntry.h).
#pragma once

#include <cstddef>

namespace unrar::rar4 {

inline constexpr char signature[] = "Rar!\x1A\x07\x00";
inline constexpr size_t signatureSize = 7;

// The sizes of the fixed parts of headers, from the start of the block.
inline constexpr size_t baseHeaderSize = 7;  // the head every block starts with
inline constexpr size_t mainHeaderSize = 13; // the head and the main header's 6 reserved bytes
inline constexpr size_t fileFieldsEnd = 32;  // the head and a file header's fields up to its name

// The type byte of the head.
inline constexpr unsigned TypeMain = 0x73;
inline constexpr unsigned TypeFile = 0x74;
inline constexpr unsigned TypeOldComment = 0x75;
inline constexpr unsigned TypeService = 0x7A;
inline constexpr unsigned TypeEnd = 0x7B;

// The flags of the head that mean the same in every kind of block.
inline constexpr unsigned BlockSkipIfUnknown = 0x4000;
inline constexpr unsigned BlockHasDataSize = 0x8000; // a 32-bit data size follows the head

// The main header's own flags.
inline constexpr unsigned MainVolume = 0x0001;
inline constexpr unsigned MainComment = 0x0002;
inline constexpr unsigned MainSolid = 0x0008;
inline constexpr unsigned MainNewNumbering = 0x0010;
inline constexpr unsigned MainEncryptedHeaders = 0x0080;

// The file and service headers' own flags.
inline constexpr unsigned FileSplitBefore = 0x0001;
inline constexpr unsigned FileSplitAfter = 0x0002;
inline constexpr unsigned FileEncrypted = 0x0004;
inline constexpr unsigned FileComment = 0x0008;
inline constexpr unsigned FileSolid = 0x0010;
// Three bits of dictionary size, 64 KB times a power of two; all three set mark a directory.
inline constexpr unsigned FileDictionaryLargest = 0x00C0; // 4 MB
inline constexpr unsigned FileDirectoryMask = 0x00E0;
inline constexpr unsigned FileLarge = 0x0100;       // the high 32 bits of both sizes follow the attributes
inline constexpr unsigned FileUnicodeName = 0x0200; // without a NUL in the name field, the name is UTF-8
inline constexpr unsigned FileSalt = 0x0400;        // an 8-byte salt follows the name
inline constexpr unsigned FileExtendedTime = 0x1000;

// The end-of-archive header's own flags.
inline constexpr unsigned EndMoreVolumes = 0x0001;

// The extended-time field: a 16-bit word of four flag groups, 4 bits each, for the modification,
// creation, access and archiving times, the first in the highest bits; each time's bytes follow in
// that order. These are the bits of one group.
// The time is there: a 32-bit DOS time, but for the modification time, whose DOS time is the header's.
inline constexpr unsigned TimeStored = 0x08;
inline constexpr unsigned TimeOddSecond = 0x04; // one second more than the DOS time's even seconds
// How many bytes of the 100-nanosecond remainder follow: the high ones of three, low byte first.
inline constexpr unsigned TimeRemainderBytes = 0x03;

} // namespace unrar::rar4
