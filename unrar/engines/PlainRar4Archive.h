// A plain, single-volume RAR 4 archive written in memory from the header walk's entries, for
// libunarr: the system's libunarr reads neither volume sets, self-extractors nor encrypted data,
// and reads only files and memory. The archive holds the marker, a main header without the volume
// flags (the solid flag kept), then file after file, each a header written here followed by the
// file's packed data joined from the volumes that hold its parts and decrypted, then an end block.
// A self-extractor's stub, service blocks and comments are left out. Nothing of it goes to disk.
#pragma once

#include "unrar/engines/PackedData.h"
#include "unrar/headers/ArchiveEntry.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace unrar {

// The header written in front of `packedSize` bytes of the entry's data: one part, neither split
// nor encrypted, no salt; name, sizes, CRC, host, time, versions, method, attributes and the solid
// flag as in the entry.
std::string plainFileHeader(const ArchiveEntry& entry, uint64_t packedSize);

// A whole archive of the one file whose packed data is `packed`.
std::string plainOneFileArchive(const ArchiveEntry& entry, std::string_view packed);

class PlainRar4Archive {
public:
    // libunarr reads the memory it was given when it opened the archive, so files can be added
    // behind those it has read only within the room taken here. The room is taken zeroed and left
    // untouched until files fill it, which on the usual systems keeps the part not yet written out
    // of resident memory. Throws ERAR_NO_MEMORY.
    PlainRar4Archive(bool solid, uint64_t room);
    // A copy of `smaller`'s files in a larger room.
    PlainRar4Archive(const PlainRar4Archive& smaller, uint64_t room);

    // The room an archive of the one entry takes.
    static uint64_t sizeOfOne(const ArchiveEntry& entry, uint64_t packedSize);

    // The room the archive takes with `entry` added behind its files.
    uint64_t sizeWith(const ArchiveEntry& entry, uint64_t packedSize) const;
    // Adds the entry and its data, and the end block behind them; returns where its header begins.
    // The room must be there.
    uint64_t append(const ArchiveEntry& entry, PackedData& data);
    // How many of the last file's data bytes, at most `most`, are zeros at its end.
    uint64_t trailingZerosOfLast(uint64_t most) const;
    // Keeps only the first `keptSize` bytes of the last file's data, `entry`.
    void cutLast(const ArchiveEntry& entry, uint64_t keptSize);
    // Takes away the files from the one whose header begins at `headerOffset` on.
    void truncateTo(uint64_t headerOffset);

    const unsigned char* bytes() const { return memory_.get(); }
    uint64_t room() const { return capacity_; }
    uint64_t size() const; // the end block included

private:
    struct Release {
        void operator()(unsigned char* bytes) const { std::free(bytes); }
    };

    void allocate(uint64_t room);
    void putAtEnd(std::string_view bytes);
    void putEndBlock();

    std::unique_ptr<unsigned char[], Release> memory_;
    uint64_t capacity_ = 0;
    uint64_t filesEnd_ = 0;   // where the end block begins
    uint64_t lastHeader_ = 0; // where the last file's header begins
    uint64_t lastData_ = 0;   // where its data begins
};

} // namespace unrar
