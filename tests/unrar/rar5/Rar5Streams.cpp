/*
 * Walks the headers of a volume set and turns each unencrypted file entry that does not continue
 * from an earlier volume into a Rar5Stream, with its packed bytes read whole into memory and its
 * size, CRC and compression field copied from the header. The walker and the one VolumeReader
 * share the same VolumeSet. isRar5 makes the same format check but answers false where rar5Streams
 * throws.
 */
#include "tests/unrar/rar5/Rar5Streams.h"

#include "unrar/engines/PackedData.h"
#include "unrar/headers/HeaderWalker.h"
#include "unrar/input/VolumeSet.h"
#include "unrar/unrar.h"

#include <stdexcept>

namespace rar5test {

std::vector<Rar5Stream> rar5Streams(const std::filesystem::path& firstVolume)
{
    unrar::VolumeSet volumes(firstVolume.string());
    unrar::HeaderWalker walker(volumes);
    if (walker.format() != unrar::ArchiveFormat::Rar5)
        throw std::runtime_error(firstVolume.string() + " is not a RAR 5 archive");
    unrar::VolumeReader reader(volumes);
    std::vector<Rar5Stream> streams;
    unrar::ArchiveEntry entry;
    while (walker.next(entry) == ERAR_SUCCESS) {
        // Comes before the filter below, so skipped entries are finished too.
        walker.finish(entry);
        if (entry.kind != unrar::EntryKind::File || entry.encrypted || entry.splitBefore)
            continue;
        Rar5Stream stream;
        stream.name = entry.name;
        stream.headerHasUnusedBytes = entry.headerHasUnusedBytes;
        stream.compression = entry.rar5Compression;
        // Bit 6 marks a solid file and bits 7 to 9 hold the method, 0 being stored: 0xC0 is solid
        // with method 1.
        stream.solid = (entry.rar5Compression & 0x40) != 0;
        stream.stored = ((entry.rar5Compression >> 7) & 7) == 0;
        stream.unpackedSize = entry.unpackedSize;
        stream.hasCrc = entry.hasDataCrc;
        stream.crc = entry.dataCrc;
        unrar::PackedData data(reader, entry, nullptr);
        // A header may claim more than its volume holds: memory is sized by what is there.
        if (!data.fitsItsVolumes())
            throw std::runtime_error(entry.name + ": its packed data reaches past its volume");
        stream.packed.resize(static_cast<size_t>(data.size()));
        // A read may return less than asked, so reading goes on until the buffer is full; an empty
        // file skips the loop.
        for (size_t done = 0; done < stream.packed.size();) {
            size_t got = data.read(stream.packed.data() + done, stream.packed.size() - done);
            if (got == 0)
                throw std::runtime_error(entry.name + ": its packed data ends early");
            done += got;
        }
        streams.push_back(std::move(stream));
    }
    return streams;
}

bool isRar5(const std::filesystem::path& path)
{
    try {
        unrar::VolumeSet volumes(path.string());
        unrar::HeaderWalker walker(volumes);
        return walker.format() == unrar::ArchiveFormat::Rar5;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace rar5test
