/*
 * Reads an entry's packed bytes as one stream, whichever volumes its parts lie in. The constructor
 * adds up the parts, and each read() carries on from the part and offset where the last one
 * stopped, then decrypts in place in the caller's buffer.
 */
#include "unrar/engines/PackedData.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <span>

namespace unrar {

const InputFile& VolumeReader::volume(size_t index)
{
    if (!openFile_.isOpen() || openIndex_ != index) {
        openFile_ = InputFile(volumes_.location(index).path);
        openIndex_ = index;
    }
    return openFile_;
}

PackedData::PackedData(
    VolumeReader& volumeReader, const ArchiveEntry& dataEntry, std::unique_ptr<Rar4Decryptor> dataDecryptor)
    : volumes_(volumeReader), entry_(dataEntry), decryptor_(std::move(dataDecryptor))
{
    for (const DataPart& part : entry_.parts)
        total_ += part.size;
    // Only the total counts: parts of 24 and 40 bytes make 64, four blocks of 16, though neither
    // is whole by itself.
    if (decryptor_ && total_ % decryptor_->blockSize() != 0)
        fail(ERAR_BAD_DATA, entry_.name, "decrypting: the data is not a whole number of blocks");
}

bool PackedData::fitsItsVolumes()
{
    for (const DataPart& part : entry_.parts) {
        const uint64_t volumeSize = volumes_.volume(part.volumeIndex).size();
        // Subtracting after the offset check cannot wrap, whereas offset plus size could for a
        // huge claimed size.
        if (part.offset > volumeSize || part.size > volumeSize - part.offset)
            return false;
    }
    return true;
}

size_t PackedData::read(unsigned char* buffer, size_t count)
{
    size_t got = 0;
    while (got < count && partIndex_ < entry_.parts.size()) {
        const DataPart& part = entry_.parts[partIndex_];
        size_t wanted = static_cast<size_t>(std::min<uint64_t>(count - got, part.size - partDone_));
        if (volumes_.volume(part.volumeIndex).readAt(part.offset + partDone_, buffer + got, wanted) != wanted)
            fail(ERAR_BAD_DATA, entry_.name, "reading the packed data: the archive ends inside it");
        got += wanted;
        partDone_ += wanted;
        // An empty part ends here too, with nothing wanted, so the loop moves on.
        if (partDone_ == part.size) {
            ++partIndex_;
            partDone_ = 0;
        }
    }
    // The blocks of a file run on from one volume into the next; only the reads are cut there.
    if (decryptor_ && decryptor_->decrypt(std::span<uint8_t>(buffer, got)) != got)
        fail(ERAR_BAD_DATA, entry_.name, "decrypting: the data was not read in whole blocks");
    return got;
}

} // namespace unrar
