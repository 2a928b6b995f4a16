// Cuts a big RAR 2.9 archive down to a seed the fuzzers can run often: its first file's first
// bytes. The file keeps as much packed data as its first SIZE unpacked bytes take and gets the size
// and CRC-32 of those bytes (the cut moved back to the end of a match), so that both the layer and libunarr unpack the
// seed whole.
//
//   build-fuzz/fuzz/fuzz_cut_seed ARCHIVE OUTPUT SIZE
#include "tests/support/RarWriter.h"
#include "unrar/rar29/Rar29Decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE OUTPUT SIZE\n", argv[0]);
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<rarwriter::PackedFile> files = rarwriter::packedFilesOf(archive);
        if (files.empty() || files[0].unpackVersion != 29)
            throw std::runtime_error("the archive's first file is not RAR 2.9 data");
        rarwriter::PackedFile file = files[0];
        uint64_t size = std::min<uint64_t>(std::strtoull(argv[3], nullptr, 10), file.unpackedSize);
        // The decoder refuses an end inside a match: the cut moves back until it falls between two.
        size_t handed = 0;
        uint32_t crc = 0;
        for (;; --size) {
            handed = 0;
            crc = 0;
            try {
                // Handed out a little at a time, so that what was handed is close to what was needed.
                unrar::rar29::Rar29Decoder decoder;
                decoder.decodeFile(
                    file.packed.size(),
                    [&](std::span<uint8_t> buffer) {
                        size_t count = std::min({buffer.size(), size_t{256}, file.packed.size() - handed});
                        std::copy_n(file.packed.begin() + static_cast<std::ptrdiff_t>(handed), count, buffer.begin());
                        handed += count;
                        return count;
                    },
                    size,
                    [&](std::span<const uint8_t> bytes) { crc = rarwriter::crc32(crc, bytes.data(), bytes.size()); });
                break;
            } catch (const unrar::rar29::DamagedData&) {
                if (size == 0)
                    throw;
            }
        }
        file.packed.resize(handed);
        file.unpackedSize = size;
        file.crc = crc;
        rarwriter::writeFile(argv[2], rarwriter::buildVolumes({.files = {file}}).front());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
