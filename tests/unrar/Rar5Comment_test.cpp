// Compressed RAR 5 archive comments. No compressor is at hand, so the comment's packed bytes are a
// real compressed file's, taken from a corpus archive: the comment must come out as that file.
#include "tests/support/Corpus.h"
#include "tests/support/RawRarBlocks.h"
#include "tests/unrar/UnrarTesting.h"

namespace {

using namespace unrartest;

struct PackedFile {
    std::string packed;
    uint32_t crc = 0;
    uint64_t unpackedSize = 0;
};

uint64_t readVint(const std::string& bytes, size_t& at)
{
    uint64_t value = 0;
    for (int shift = 0; at < bytes.size(); shift += 7) {
        const auto byte = static_cast<uint8_t>(bytes[at++]);
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            break;
    }
    return value;
}

// The packed data of the RAR 5 file `name` in `archive`, found by walking its blocks.
PackedFile packedFileOf(const std::string& archive, const std::string& name, uint64_t unpackedSize, uint32_t crc)
{
    for (size_t at = 8; at < archive.size();) {
        size_t field = at + 4;
        const uint64_t headerSize = readVint(archive, field);
        const size_t headerEnd = field + headerSize;
        readVint(archive, field); // type
        const uint64_t flags = readVint(archive, field);
        if (flags & 0x01)
            readVint(archive, field); // extra area size
        const uint64_t dataSize = (flags & 0x02) ? readVint(archive, field) : 0;
        if (archive.substr(field, headerEnd - field).find(name) != std::string::npos)
            return {archive.substr(headerEnd, dataSize), crc, unpackedSize};
        at = headerEnd + dataSize;
    }
    throw std::runtime_error(name + " is not in the archive");
}

// A RAR 5 archive whose comment block holds `file`'s packed bytes, compressed with `compression`.
std::string archiveWithComment(const PackedFile& file, uint64_t compression)
{
    const std::string body = rawrar::vint(0x04) + rawrar::vint(file.unpackedSize) + rawrar::vint(0)
        + rawrar::littleEndian(file.crc, 4) + rawrar::vint(compression) + rawrar::vint(1) + rawrar::vint(3) + "CMT";
    return std::string(rawrar::rar5Signature, 8) + rawrar::rar5Main(false)
        + rawrar::rar5Block(3, rawrar::HasData, body, file.packed.size()) + file.packed
        + rawrar::rar5File("after.txt", "after the comment") + rawrar::rar5End(false);
}

class Rar5CommentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_CORPUS();
        const fs::path source = corpusFolder() / "rar5-crc.rar";
        // The archive's dump: stest1.txt is compressed (method 3, dictionary 0), 2048 bytes, its
        // content the same as the stored stest2.txt beside it.
        const std::string corpusArchive = readWholeFile(source);
        stest1_ = packedFileOf(corpusArchive, "stest1.txt", 2048, 0xc5b7e6a2);
        ASSERT_LT(stest1_.packed.size(), 2048U) << "the file is compressed";
        processAll(source.string(), RAR_EXTRACT, folder_.path() / "corpus");
        expected_ = readWholeFile(folder_.path() / "corpus" / "stest2.txt");
        ASSERT_EQ(expected_.size(), 2048U);
    }

    TempFolder folder_;
    PackedFile stest1_;
    std::string expected_;
};

constexpr uint64_t method3 = 3 << 7;

TEST_F(Rar5CommentTest, a_compressed_comment_reaches_the_comment_buffer)
{
    const std::string path = (folder_.path() / "commented.rar").string();
    rarwriter::writeFile(path, archiveWithComment(stest1_, method3));
    OpenArchive archive(path);
    ASSERT_EQ(archive.data.OpenResult, ERAR_SUCCESS);
    EXPECT_EQ(archive.data.CmtState, 1U);
    EXPECT_EQ(archive.data.CmtSize, expected_.size() + 1);
    EXPECT_EQ(archive.comment.substr(0, expected_.size()), expected_);
}

TEST_F(Rar5CommentTest, a_damaged_compressed_comment_is_reported_not_shown)
{
    PackedFile damaged = stest1_;
    damaged.packed[damaged.packed.size() / 2] ^= 0x20;
    const std::string path = (folder_.path() / "damaged.rar").string();
    rarwriter::writeFile(path, archiveWithComment(damaged, method3));
    OpenArchive archive(path);
    ASSERT_EQ(archive.data.OpenResult, ERAR_SUCCESS) << "a bad comment costs the comment only";
    EXPECT_EQ(archive.data.CmtState, unsigned(ERAR_BAD_DATA));
    EXPECT_EQ(archive.data.CmtSize, 0U);
}

} // namespace
