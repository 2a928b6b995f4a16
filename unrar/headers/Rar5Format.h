// The numbers of the RAR 5 block format, for the parser (Rar5Blocks.cpp) and the walk.
// The fields named here are variable-length integers; each group names the values or bits of one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unrar::rar5 {

inline constexpr char signature[] = "Rar!\x1A\x07\x01\x00";
inline constexpr size_t signatureSize = 8;

// The type field of every block header.
inline constexpr uint64_t TypeMain = 1;
inline constexpr uint64_t TypeFile = 2;
inline constexpr uint64_t TypeService = 3;
inline constexpr uint64_t TypeEncryption = 4;
inline constexpr uint64_t TypeEnd = 5;

// The flags field of every block header, after its type.
inline constexpr uint64_t BlockHasExtra = 0x01; // an extra-area size follows the flags
inline constexpr uint64_t BlockHasData = 0x02;  // a data size follows (after the extra-area size)
inline constexpr uint64_t BlockSkipIfUnknown = 0x04;
inline constexpr uint64_t BlockSplitBefore = 0x08;
inline constexpr uint64_t BlockSplitAfter = 0x10;

// The main header's own flags.
inline constexpr uint64_t MainVolume = 0x01;
inline constexpr uint64_t MainVolumeNumber = 0x02; // the volume number follows
inline constexpr uint64_t MainSolid = 0x04;

// The file and service headers' own flags.
inline constexpr uint64_t FileDirectory = 0x01;
inline constexpr uint64_t FileUnixTime = 0x02; // a 32-bit modification time follows the attributes
inline constexpr uint64_t FileCrc = 0x04;      // a 32-bit CRC follows (after the time)
inline constexpr uint64_t FileSizeUnknown = 0x08;

// The bits of a file's compression field.
inline constexpr uint64_t CompressionVersionMask = 0x3F; // 0 for the RAR 5.0 algorithm, 1 for 7.0's
inline constexpr uint64_t CompressionSolid = 0x40;       // carries on the state of the file before it
inline constexpr uint64_t CompressionMethodShift = 7;    // then 3 bits of method, 0 stored .. 5 best
inline constexpr uint64_t CompressionMethodMask = 0x07;

// The host-system field of file and service headers.
inline constexpr uint64_t OsWindows = 0;
inline constexpr uint64_t OsUnix = 1;

// The end-of-archive header's own flags.
inline constexpr uint64_t EndMoreVolumes = 0x01;

// The flags of the archive encryption header and of a file's encryption record.
inline constexpr uint64_t EncryptionCheckPresent = 0x01;
inline constexpr uint64_t EncryptionKeyedChecksums = 0x02; // file records only

// The hash-type field of a file's hash record.
inline constexpr uint64_t HashBlake2sp = 0;

// The type field of the records in a file header's extra area.
inline constexpr uint64_t ExtraEncryption = 1;
inline constexpr uint64_t ExtraHash = 2;
inline constexpr uint64_t ExtraTime = 3;
inline constexpr uint64_t ExtraVersion = 4;
inline constexpr uint64_t ExtraRedirection = 5;

// The flags field of the time record.
inline constexpr uint64_t TimeUnixFormat = 0x01;
inline constexpr uint64_t TimeModified = 0x02;
inline constexpr uint64_t TimeCreated = 0x04;
inline constexpr uint64_t TimeAccessed = 0x08;
inline constexpr uint64_t TimeNanoseconds = 0x10;

// The type field of the redirection record.
inline constexpr uint64_t RedirectUnixLink = 1;
inline constexpr uint64_t RedirectWindowsLink = 2;
inline constexpr uint64_t RedirectJunction = 3;
inline constexpr uint64_t RedirectHardLink = 4;
inline constexpr uint64_t RedirectFileCopy = 5;

} // namespace unrar::rar5
