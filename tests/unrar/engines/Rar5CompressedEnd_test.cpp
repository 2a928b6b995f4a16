// Where encrypted RAR 5 compressed data ends: the chain of compressed-block headers followed to
// the block marked last, over plain bytes and over data encrypted here and read back through parts
// that split it at odd places.
#include "unrar/engines/Rar5CompressedEnd.h"
#include "tests/support/EncryptedRarBlocks.h"
#include "tests/unrar/UnrarTesting.h"
#include "unrar/LayerFailure.h"
#include "unrar/engines/PackedData.h"
#include "unrar/engines/Rar5FileData.h"
#include "unrar/input/VolumeSet.h"

#include <optional>

namespace {

using namespace unrartest;
using unrar::compressedEnd;
using unrar::PlainBytesAt;

constexpr uint8_t lastBlock = 0x40;
constexpr uint8_t tablesFollow = 0x80;

// A compressed block: its header (flags, check byte, size in as few bytes as it takes, unless
// `sizeBytes` says more) and `size` bytes standing for its content.
std::string compressedBlock(uint8_t flags, uint64_t size, size_t sizeBytes = 0)
{
    if (sizeBytes == 0)
        sizeBytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
    flags = static_cast<uint8_t>(flags | ((sizeBytes - 1) << 3) | 0x07);
    uint8_t check = 0x5A ^ flags;
    std::string header(1, static_cast<char>(flags));
    for (size_t i = 0; i < sizeBytes; ++i) {
        auto byte = static_cast<uint8_t>((size >> (8 * i)) & 0xFF);
        check ^= byte;
        header += static_cast<char>(byte);
    }
    header.insert(1, 1, static_cast<char>(check));
    return header + pattern(static_cast<size_t>(size));
}

std::string paddedTo16(std::string data)
{
    data.resize((data.size() + 15) / 16 * 16, '\0');
    return data;
}

PlainBytesAt readerOf(const std::string& plain)
{
    return [&plain](uint64_t offset, uint8_t* buffer, size_t count) {
        size_t size = offset < plain.size() ? std::min(count, plain.size() - static_cast<size_t>(offset)) : 0;
        std::copy_n(plain.data() + offset, size, buffer);
        return size;
    };
}

// The end found, or the code it failed with.
struct Found {
    std::optional<uint64_t> end;
    int code = 0;
};

Found endOf(const PlainBytesAt& plainAt, uint64_t size)
{
    try {
        return {compressedEnd(plainAt, size, 16, "file"), 0};
    } catch (const unrar::LayerFailure& failure) {
        return {std::nullopt, failure.code()};
    }
}

struct Chain {
    const char* name;
    std::string compressed; // the blocks
    size_t paddedSize;      // of the data that holds them
    std::optional<uint64_t> end;
};

// The second and third headers cross a 16-byte boundary.
const std::string threeBlocks
    = compressedBlock(tablesFollow, 27) + compressedBlock(0, 300) + compressedBlock(lastBlock, 70000);

TEST(Rar5CompressedEndTest, the_chain_of_block_headers_ends_at_the_last_block)
{
    const std::string oneLast = compressedBlock(tablesFollow | lastBlock, 9);
    const std::string noLast = compressedBlock(tablesFollow, 13);
    std::string badCheck = compressedBlock(lastBlock, 20);
    badCheck[1] ^= 0x01;
    const Chain chains[] = {
        {"one last block inside the padding", oneLast, 16, oneLast.size()},
        {"blocks with 1, 2 and 3 size bytes", threeBlocks, paddedTo16(threeBlocks).size(), threeBlocks.size()},
        {"a chain without a last block that fills the data", noLast, 16, 16},
        {"nothing", "", 0, 0},
        {"a check byte that does not match", badCheck, paddedTo16(badCheck).size(), std::nullopt},
        {"a block that runs past the data", compressedBlock(lastBlock, 40), 32, std::nullopt},
        {"a whole block of padding more", oneLast, 32, std::nullopt},
        {"a four-byte size field", compressedBlock(lastBlock, 5, 4), 16, std::nullopt},
        {"a header cut by the end of the data", noLast + "\x4F", 18, std::nullopt},
    };
    for (const Chain& chain : chains) {
        SCOPED_TRACE(chain.name);
        std::string data = chain.compressed;
        data.resize(chain.paddedSize, '\0');
        const Found found = endOf(readerOf(data), data.size());
        EXPECT_EQ(found.end, chain.end);
        EXPECT_EQ(found.code, chain.end ? 0 : ERAR_BAD_DATA);
    }
}

// Encrypted data is read back through parts of odd sizes, with other bytes between them: at every
// offset as it is when decrypted whole, and its compressed end found through those reads.
TEST(Rar5CompressedEndTest, encrypted_data_reads_the_same_at_every_offset_through_its_parts)
{
    TempFolder folder;
    const encrar::Rar5Encryption keys("pw", 10);
    const encrar::Iv iv = encrar::filled<16>(0x42);
    const std::string plain = paddedTo16(threeBlocks);
    const std::string cipher = encrar::aes256Cbc(keys.keys().aesKey, iv, threeBlocks);
    unrar::ArchiveEntry entry;
    entry.name = "file";
    entry.encryption.emplace();
    entry.encryption->iv = iv;
    std::string volume;
    size_t start = 0;
    for (size_t size : {size_t{7}, size_t{30}, size_t{16}, cipher.size()}) {
        size = std::min(size, cipher.size() - start);
        volume += "between";
        entry.parts.push_back({0, volume.size(), size});
        volume += cipher.substr(start, size);
        start += size;
    }
    const std::string path = (folder.path() / "volume.rar").string();
    rarwriter::writeFile(path, volume);
    unrar::VolumeSet volumes(path);
    unrar::VolumeReader reader(volumes);
    unrar::Rar5FileData data(reader, entry, &keys.keys());
    ASSERT_EQ(data.size(), plain.size());

    for (uint64_t offset = 0; offset < plain.size(); offset += offset < 400 ? 1 : 997) {
        for (size_t count : {1, 5, 40}) {
            std::string read(count, '\0');
            size_t got = data.plainAt(offset, reinterpret_cast<uint8_t*>(read.data()), count);
            ASSERT_EQ(read.substr(0, got), plain.substr(static_cast<size_t>(offset), count)) << offset << "+" << count;
        }
    }
    auto plainAt
        = [&data](uint64_t offset, uint8_t* buffer, size_t count) { return data.plainAt(offset, buffer, count); };
    EXPECT_EQ(endOf(plainAt, data.size()).end, threeBlocks.size());

    std::string inOrder;
    std::string piece(48, '\0');
    while (size_t got = data.next(reinterpret_cast<uint8_t*>(piece.data()), piece.size()))
        inOrder += piece.substr(0, got);
    EXPECT_TRUE(inOrder == plain);
}

} // namespace
