// An entry's packed data read from where it lies: part after part through the volumes that hold
// it, decrypted on the way when the file is encrypted. The stored engine copies it out like this,
// and the decoders of RAR 1.5 to 4.x data read it like this.
#pragma once

#include "unrar/engines/Rar4Decryption.h"
#include "unrar/headers/ArchiveEntry.h"
#include "unrar/input/InputFile.h"
#include "unrar/input/VolumeSet.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace unrar {

// The volumes of a set, opened one at a time as the reading moves through them.
class VolumeReader {
public:
    explicit VolumeReader(const VolumeSet& volumeSet) : volumes_(volumeSet) { }
    const InputFile& volume(size_t index);

private:
    const VolumeSet& volumes_;
    InputFile openFile_;
    size_t openIndex_ = 0;
};

class PackedData {
public:
    // `decryptor` is null for data that is not encrypted. Throws ERAR_BAD_DATA when encrypted data
    // is not a whole number of the cipher's blocks.
    PackedData(VolumeReader& volumes, const ArchiveEntry& entry, std::unique_ptr<Rar4Decryptor> decryptor);

    uint64_t size() const { return total_; }
    // The block size of the encrypted data's cipher; 1 for data that is not encrypted.
    size_t blockSize() const { return decryptor_ ? decryptor_->blockSize() : 1; }
    // Fills `buffer` with the next bytes, `count` of them unless the data ends first; 0 at its end.
    // Encrypted data is decrypted in whole blocks: `count` must then be a multiple of the block
    // size or reach the end. Throws ERAR_BAD_DATA when a volume ends inside the data.
    size_t read(unsigned char* buffer, size_t count);
    // Whether every part lies inside its volume. A header may claim more data than its volume
    // holds (a cut, or a lie); reading then fails, but whoever sizes memory by size() must ask
    // first. Throws ERAR_EOPEN when a volume cannot be opened.
    bool fitsItsVolumes();

private:
    VolumeReader& volumes_;
    const ArchiveEntry& entry_;
    std::unique_ptr<Rar4Decryptor> decryptor_;
    uint64_t total_ = 0;
    size_t partIndex_ = 0;
    uint64_t partDone_ = 0; // bytes read of the part at partIndex_
};

} // namespace unrar
