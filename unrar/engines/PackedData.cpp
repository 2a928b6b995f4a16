#include "unrar/engines/PackedData.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <span>

namespace unrar {

const InputFile& VolumeReader::volume(size_t index)
{
    if (!openFile.isOpen() || openIndex != index) {
        openFile = InputFile(volumes.location(index).path);
        openIndex = index;
    }
    return openFile;
}

PackedData::PackedData(
    VolumeReader& volumeReader, const ArchiveEntry& dataEntry, std::unique_ptr<Rar4Decryptor> dataDecryptor)
    : volumes(volumeReader), entry(dataEntry), decryptor(std::move(dataDecryptor))
{
    for (const DataPart& part : entry.parts)
        total += part.size;
    if (decryptor && total % decryptor->blockSize() != 0)
        fail(ERAR_BAD_DATA, entry.name, "decrypting: the data is not a whole number of blocks");
}

size_t PackedData::read(unsigned char* buffer, size_t count)
{
    size_t got = 0;
    while (got < count && partIndex < entry.parts.size()) {
        const DataPart& part = entry.parts[partIndex];
        size_t wanted = static_cast<size_t>(std::min<uint64_t>(count - got, part.size - partDone));
        if (volumes.volume(part.volumeIndex).readAt(part.offset + partDone, buffer + got, wanted) != wanted)
            fail(ERAR_BAD_DATA, entry.name, "reading the packed data: the archive ends inside it");
        got += wanted;
        partDone += wanted;
        if (partDone == part.size) {
            ++partIndex;
            partDone = 0;
        }
    }
    // The blocks of a file run on from one volume into the next; only the reads are cut there.
    if (decryptor && decryptor->decrypt(std::span<uint8_t>(buffer, got)) != got)
        fail(ERAR_BAD_DATA, entry.name, "decrypting: the data was not read in whole blocks");
    return got;
}

} // namespace unrar
