// The archive fuzz targets' block walk and CRC repair (fuzz/RarBlockRepair.h): it finds every
// header the UnRAR layer would read, writes the CRCs that make the layer accept a changed header,
// and stops at sizes that lead nowhere.
#include "fuzz/RarBlockRepair.h"
#include "tests/support/RarWriter.h"
#include "tests/support/TempFolder.h"
#include "unrar/unrar.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using rarfuzz::ArchiveLayout;
using rarfuzz::RarFormat;
using rarwriter::EntryKind;
using rarwriter::Format;

namespace {

// The string's own buffer is handed out for writing, so repairCrcs changes the text in place. The
// pointer holds only until the string next grows or is assigned.
uint8_t* bytesOf(std::string& text)
{
    return reinterpret_cast<uint8_t*>(text.data());
}

ArchiveLayout walk(const std::string& text)
{
    return rarfuzz::walkBlocks(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The writer and the walker each have their own format type; a value other than Rar4 counts as
// Rar5 here.
RarFormat formatOf(Format format)
{
    return format == Format::Rar4 ? RarFormat::Rar4 : RarFormat::Rar5;
}

// Tests find their targets by searching the built bytes for "name-a", "some content" and "a
// comment", so each of these texts must first occur where it is meant to. name-a.txt must stay the
// last entry, because tests read it as names.back() and as the block before the end of the
// archive. A changed number of entries needs a new sampleBlocks.
rarwriter::Archive sample(Format format)
{
    return {.format = format,
        .entries = {{.name = "docs", .kind = EntryKind::Directory, .unixMode = 0755},
            {.name = "docs/readme.txt", .data = "read me\n"},
            {.name = "docs/link", .kind = EntryKind::Symlink, .linkTarget = "readme.txt"},
            {.name = "name-a.txt", .data = "some content\n"}},
        .comment = "a comment"};
}

// Main header, comment, one block for each entry, end of archive.
constexpr size_t sampleBlocks = 1 + 1 + 4 + 1;

// The archive, written where the layer can open it, removed at the end of the test.
struct ArchiveFile {
    // Members are initialised in the order they are declared, before this body runs: the folder
    // exists first, then path is built from it, and only then is the file written.
    explicit ArchiveFile(const std::string& bytes) { rarwriter::writeFile(path, bytes); }

    TempFolder folder;
    std::string path = (folder.path() / "archive.rar").string();
};

// What the layer makes of the archive: the first failing code and the names it read.
struct LayerView {
    // Both codes start at -1 to mark a step that was not reached; lastCode keeps it when the
    // archive does not open.
    int openResult = -1;
    int lastCode = -1;
    std::vector<std::string> names;
    std::string comment;
};

// Writes the bytes to a temporary file, opens it, and runs through the entries until a call
// returns something other than success. The operation decides how deep the check goes: RAR_SKIP
// passes over an entry's data, while RAR_TEST unpacks it and compares its CRC.
LayerView readWithLayer(const std::string& bytes, int operation)
{
    ArchiveFile file(bytes);
    std::string comment(4096, '\0');
    RAROpenArchiveData open{};
    // ArcName and CmtBuf point into local strings, which must stay alive and unresized while the
    // layer uses them.
    open.ArcName = file.path.data();
    open.OpenMode = RAR_OM_EXTRACT;
    open.CmtBuf = comment.data();
    // One byte fewer than the buffer holds is offered, so the last zero byte stays as a
    // terminator.
    open.CmtBufSize = static_cast<unsigned>(comment.size() - 1);
    LayerView view;
    RARHANDLE handle = RAROpenArchive(&open);
    view.openResult = static_cast<int>(open.OpenResult);
    // The open result was copied just before, so a caller still learns why there is no handle.
    if (handle == nullptr)
        return view;
    // CmtSize counts the closing zero, so the nine characters of "a comment" arrive as 10 and one
    // is taken off.
    if (open.CmtState == 1)
        view.comment = comment.substr(0, open.CmtSize - 1);
    RARHeaderData header{};
    // A whole archive leaves the loop with ERAR_END_ARCHIVE from the header read. A damaged header
    // ends it here as well, with its own code.
    while ((view.lastCode = RARReadHeader(handle, &header)) == ERAR_SUCCESS) {
        // The name is kept before the data is processed, so an entry whose data fails is still
        // listed.
        view.names.emplace_back(header.FileName);
        if ((view.lastCode = RARProcessFile(handle, operation, nullptr, nullptr)) != ERAR_SUCCESS)
            break;
    }
    RARCloseArchive(handle);
    return view;
}

class RepairInEitherFormat : public ::testing::TestWithParam<Format> { };

TEST_P(RepairInEitherFormat, walks_every_block_of_a_whole_archive)
{
    const std::string bytes = rarwriter::build(sample(GetParam()));
    const ArchiveLayout layout = walk(bytes);
    ASSERT_TRUE(layout.found);
    EXPECT_EQ(layout.format, formatOf(GetParam()));
    EXPECT_EQ(layout.signatureStart, 0u);
    ASSERT_EQ(layout.blocks.size(), sampleBlocks);
    // Each block starts where the one before it ends, and the last one ends the archive.
    for (size_t i = 1; i < layout.blocks.size(); ++i)
        EXPECT_EQ(layout.blocks[i].headerStart, layout.blocks[i - 1].dataEnd);
    EXPECT_EQ(layout.blocks.back().dataEnd, bytes.size());
}

TEST_P(RepairInEitherFormat, writes_every_wrong_header_crc_again)
{
    const std::string good = rarwriter::build(sample(GetParam()));
    std::string broken = good;
    // The range refers to a member of the temporary layout, which keeps that layout alive for the
    // whole loop. Both formats start a header with its CRC, and XOR with a value other than zero
    // is bound to change the byte, so each block ends up with a wrong CRC and is otherwise intact.
    for (const auto& block : walk(good).blocks)
        broken[block.headerStart] = static_cast<char>(broken[block.headerStart] ^ 0x5A);
    // The counts tell how many CRCs were rewritten, not how many were checked. Data CRCs are asked
    // for too, but the data was not touched, so that count stays 0.
    const rarfuzz::RepairCounts counts = rarfuzz::repairCrcs(bytesOf(broken), broken.size(), true);
    EXPECT_EQ(counts.headers, sampleBlocks);
    EXPECT_EQ(counts.data, 0u);
    EXPECT_EQ(broken, good);
}

TEST_P(RepairInEitherFormat, leaves_a_right_archive_as_it_is)
{
    const std::string good = rarwriter::build(sample(GetParam()));
    std::string copy = good;
    const rarfuzz::RepairCounts counts = rarfuzz::repairCrcs(bytesOf(copy), copy.size(), true);
    EXPECT_EQ(counts.headers, 0u);
    EXPECT_EQ(counts.data, 0u);
    EXPECT_EQ(copy, good);
}

TEST_P(RepairInEitherFormat, finds_the_archive_behind_a_stub)
{
    // The stub ends in seven bytes that match a signature except for the last, so the search has
    // to go on past a near miss. The real signature then starts at 2 + 1000 + 7 = 1009.
    const std::string stub = "MZ" + std::string(1000, 'R') + "Rar!\x1A\x07\x02";
    const std::string good = stub + rarwriter::build(sample(GetParam()));
    std::string broken = good;
    const ArchiveLayout layout = walk(good);
    ASSERT_TRUE(layout.found);
    EXPECT_EQ(layout.signatureStart, stub.size());
    ASSERT_EQ(layout.blocks.size(), sampleBlocks);
    // Block offsets count from the start of the buffer, stub included, so they index the bytes
    // directly.
    broken[layout.blocks.back().headerStart] ^= 0x01;
    EXPECT_EQ(rarfuzz::repairCrcs(bytesOf(broken), broken.size(), true).headers, 1u);
    EXPECT_EQ(broken, good);
}

TEST_P(RepairInEitherFormat, a_changed_name_is_read_by_the_layer_after_the_repair)
{
    std::string bytes = rarwriter::build(sample(GetParam()));
    const size_t name = bytes.find("name-a");
    ASSERT_NE(name, std::string::npos);
    // Offset 5 in "name-a" is the final letter. The name lies inside the header, so the header's
    // CRC no longer fits and the layer refuses the entry.
    bytes[name + 5] = 'b';
    EXPECT_EQ(readWithLayer(bytes, RAR_SKIP).lastCode, ERAR_BAD_DATA);

    // Data CRCs are left out here: the new name touches only one header, and its CRC alone makes
    // the archive readable.
    EXPECT_EQ(rarfuzz::repairCrcs(bytesOf(bytes), bytes.size(), false).headers, 1u);
    const LayerView view = readWithLayer(bytes, RAR_SKIP);
    EXPECT_EQ(view.openResult, ERAR_SUCCESS);
    EXPECT_EQ(view.lastCode, ERAR_END_ARCHIVE);
    ASSERT_EQ(view.names.size(), 4u);
    EXPECT_EQ(view.names.back(), "name-b.txt");
    EXPECT_EQ(view.comment, "a comment");
}

TEST_P(RepairInEitherFormat, stored_data_crcs_are_written_only_when_asked)
{
    std::string bytes = rarwriter::build(sample(GetParam()));
    const size_t content = bytes.find("some content");
    ASSERT_NE(content, std::string::npos);
    bytes[content] = 'S';

    std::string headersOnly = bytes;
    // The header that holds the data CRC is itself unchanged and right, so with data CRCs left out
    // there is nothing to write and the bytes stay equal.
    const rarfuzz::RepairCounts left = rarfuzz::repairCrcs(bytesOf(headersOnly), headersOnly.size(), false);
    EXPECT_EQ(left.data, 0u);
    EXPECT_EQ(headersOnly, bytes);
    // RAR_TEST is needed to see the damage, since skipping the entry would not compare its data
    // with the CRC.
    EXPECT_EQ(readWithLayer(headersOnly, RAR_TEST).lastCode, ERAR_BAD_DATA);

    const rarfuzz::RepairCounts written = rarfuzz::repairCrcs(bytesOf(bytes), bytes.size(), true);
    EXPECT_EQ(written.data, 1u);
    // The data CRC is stored in the entry's header, so writing it makes that header's own CRC
    // wrong. One changed letter therefore costs two CRCs, and the data CRC has to be written
    // before the header's.
    EXPECT_EQ(written.headers, 1u);
    EXPECT_EQ(readWithLayer(bytes, RAR_TEST).lastCode, ERAR_END_ARCHIVE);
}

TEST_P(RepairInEitherFormat, a_comment_changed_with_its_data_crc_is_read)
{
    std::string bytes = rarwriter::build(sample(GetParam()));
    const size_t comment = bytes.find("a comment");
    ASSERT_NE(comment, std::string::npos);
    bytes[comment] = 'A';
    // The comment's text is stored data with a CRC of its own, so the repair must be asked for
    // data CRCs to make the changed text readable.
    EXPECT_EQ(rarfuzz::repairCrcs(bytesOf(bytes), bytes.size(), true).data, 1u);
    EXPECT_EQ(readWithLayer(bytes, RAR_SKIP).comment, "A comment");
}

TEST_P(RepairInEitherFormat, a_cut_archive_is_walked_as_far_as_its_headers_are_whole)
{
    const std::string whole = rarwriter::build(sample(GetParam()));
    const ArchiveLayout full = walk(whole);
    ASSERT_EQ(full.blocks.size(), sampleBlocks);
    // Cut inside the last entry's header: the blocks before it are still walked and repaired.
    const auto& last = full.blocks[sampleBlocks - 2];
    // Three bytes of the header remain, too few for a whole one in either format. Of the seven
    // blocks the first five are left: main header, comment and three entries.
    std::string cut = whole.substr(0, last.headerStart + 3);
    const ArchiveLayout layout = walk(cut);
    EXPECT_EQ(layout.blocks.size(), sampleBlocks - 2);
    // Block 1 is the comment's header, well before the cut, so its repair shows that a broken tail
    // does not stop the work on what precedes it.
    cut[full.blocks[1].headerStart] ^= 0x10;
    EXPECT_EQ(rarfuzz::repairCrcs(bytesOf(cut), cut.size(), true).headers, 1u);
    EXPECT_EQ(cut, whole.substr(0, cut.size()));
}

// The function gives each run a readable suffix, Rar4 or Rar5, in place of the parameter's index.
INSTANTIATE_TEST_SUITE_P(Formats, RepairInEitherFormat, ::testing::Values(Format::Rar4, Format::Rar5),
    [](const ::testing::TestParamInfo<Format>& info) { return info.param == Format::Rar4 ? "Rar4" : "Rar5"; });

void appendNumber(std::string& out, uint64_t value)
{
    // Seven bits go out at a time, lowest first, and the top bit says that more follow. 300
    // becomes 0xAC 0x02: 300 & 0x7F is 0x2C, marked 0x2C | 0x80, and 300 >> 7 is 2. Zero still
    // gives one byte, from the line after the loop.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// A RAR 5 header with a zero CRC: type, flags, data size, then `fields`.
std::string rar5HeaderWithDataSize(uint64_t type, uint64_t dataSize, const std::string& fields)
{
    std::string body;
    appendNumber(body, type);
    appendNumber(body, 0x02);
    appendNumber(body, dataSize);
    body += fields;
    std::string header(4, '\0');
    // The size counts what follows the size field, so neither the four CRC bytes nor the field
    // itself is included.
    appendNumber(header, body.size());
    return header + body;
}

TEST(RepairRar5, a_data_size_that_wraps_the_position_ends_the_walk)
{
    std::string bytes = rarwriter::build({.format = Format::Rar5, .entries = {}, .endOfArchive = false});
    ASSERT_EQ(walk(bytes).blocks.size(), 1u);
    // A service header whose data size, added to the position behind it, comes out at the main
    // header again (offset 8): a walk that followed it would go round for ever.
    const size_t headerStart = bytes.size();
    // The length is measured with the largest value because the real size depends on it. Both
    // values take ten bytes as a number, so the length does not change; the assertion below checks
    // that.
    const size_t headerLength = rar5HeaderWithDataSize(3, std::numeric_limits<uint64_t>::max(), "").size();
    // The maximum plus one is 2^64, which wraps to 0. Adding this size to the header's end thus
    // gives 2^64 + 8, which is 8 in 64 bits.
    const uint64_t backToMain = std::numeric_limits<uint64_t>::max() - (headerStart + headerLength) + 1 + 8;
    const std::string header = rar5HeaderWithDataSize(3, backToMain, "");
    ASSERT_EQ(header.size(), headerLength);
    // Valid blocks follow the bad header, taken from a second archive without its 8-byte
    // signature. The walk must not reach them.
    bytes += header + rarwriter::build({.format = Format::Rar5}).substr(8);

    const ArchiveLayout layout = walk(bytes);
    ASSERT_EQ(layout.blocks.size(), 2u);
    EXPECT_EQ(layout.blocks[1].headerStart, headerStart);
    EXPECT_EQ(layout.blocks[1].headerEnd, headerStart + headerLength);
    // A size that cannot be followed is reported as the largest position, not as the wrapped one.
    EXPECT_EQ(layout.blocks[1].dataEnd, std::numeric_limits<uint64_t>::max());
    // Its own CRC is still written, once.
    EXPECT_EQ(rarfuzz::repairCrcs(bytesOf(bytes), bytes.size(), true).headers, 1u);
    EXPECT_EQ(rarfuzz::repairCrcs(bytesOf(bytes), bytes.size(), true).headers, 0u);
}

TEST(RepairRar5, a_header_size_past_the_end_ends_the_walk)
{
    std::string bytes = rarwriter::build({.format = Format::Rar5, .entries = {{.name = "a.txt", .data = "a"}}});
    const ArchiveLayout whole = walk(bytes);
    ASSERT_EQ(whole.blocks.size(), 3u);
    // The size field of the file header (one byte here) claims more than is left.
    bytes[whole.blocks[1].headerStart + 4] = 0x7F;
    EXPECT_EQ(walk(bytes).blocks.size(), 1u);
}

TEST(RepairRar4, a_header_size_below_the_block_head_ends_the_walk)
{
    std::string bytes = rarwriter::build({.format = Format::Rar4, .entries = {{.name = "a.txt", .data = "a"}}});
    const ArchiveLayout whole = walk(bytes);
    ASSERT_EQ(whole.blocks.size(), 3u);
    // Bytes 5 and 6 hold the header size, low byte first. The block head takes 7 bytes, so 6 is
    // the largest size that is too small.
    bytes[whole.blocks[1].headerStart + 5] = 6;
    bytes[whole.blocks[1].headerStart + 6] = 0;
    EXPECT_EQ(walk(bytes).blocks.size(), 1u);
}

TEST(RepairRar4, a_large_file_counts_its_high_data_size)
{
    std::string bytes = rarwriter::build({.format = Format::Rar4, .entries = {{.name = "a.txt", .data = "a"}}});
    const ArchiveLayout whole = walk(bytes);
    ASSERT_EQ(whole.blocks.size(), 3u);
    // The large-file flag turns bytes 32 to 35 into the data size's high half: here "a.tx".
    const size_t file = whole.blocks[1].headerStart;
    // Byte 4 is the high half of the flags, so 0x01 here sets 0x0100.
    bytes[file + 4] = static_cast<char>(bytes[file + 4] | 0x01);
    const ArchiveLayout layout = walk(bytes);
    // The data now ends far behind the archive, so the end block is no longer reached, but the
    // file's own block still counts.
    ASSERT_EQ(layout.blocks.size(), 2u);
    // The four name bytes are read lowest first: 'a', '.', 't', 'x' give 0x78742E61.
    const uint64_t high = 'a' | ('.' << 8) | ('t' << 16) | (static_cast<uint64_t>('x') << 24);
    EXPECT_EQ(layout.blocks[1].dataEnd, whole.blocks[1].dataEnd + (high << 32));
}

// RAR 1.5 to 2.x keep the archive comment inside the main header, with the low half of its CRC.
TEST(RepairRar4, an_old_comment_in_the_main_header_gets_its_crc)
{
    const std::string text = "old comment";
    std::string comment(13, '\0');
    comment[2] = 0x75;
    // The comment block's size covers its 13-byte head and the 11 characters of text, 24 in all;
    // byte 7 holds the text's length alone.
    comment[5] = static_cast<char>(13 + text.size());
    comment[7] = static_cast<char>(text.size());
    comment[9] = 15;
    comment[10] = 0x30;
    comment += text;
    std::string main(13, '\0');
    main[2] = 0x73;
    main[3] = 0x02;
    // The main header's size takes in the comment block, 13 + 24 = 37, so the walk sees one block
    // there, not two.
    main[5] = static_cast<char>(main.size() + comment.size());
    // The length 7 is given because the signature ends in a zero byte, which would otherwise end
    // the string early. The built archive then loses its own signature and its 13-byte main
    // header, leaving the file and end blocks.
    std::string bytes = std::string("Rar!\x1A\x07\x00", 7) + main + comment
        + rarwriter::build({.format = Format::Rar4, .entries = {{.name = "a.txt", .data = "a"}}}).substr(7 + 13);
    ASSERT_EQ(walk(bytes).blocks.size(), 3u);
    const rarfuzz::RepairCounts counts = rarfuzz::repairCrcs(bytesOf(bytes), bytes.size(), true);
    EXPECT_EQ(counts.data, 1u);
    EXPECT_EQ(counts.headers, 1u);
    const LayerView view = readWithLayer(bytes, RAR_TEST);
    EXPECT_EQ(view.openResult, ERAR_SUCCESS);
    EXPECT_EQ(view.comment, text);
    EXPECT_EQ(view.lastCode, ERAR_END_ARCHIVE);
}

TEST(RepairEither, no_signature_no_walk)
{
    // The text matches a signature for six bytes and differs in the seventh, so nothing may be
    // found and no byte changed.
    std::string bytes = "Rar!\x1A\x07\x02 and no archive";
    const std::string before = bytes;
    EXPECT_FALSE(walk(bytes).found);
    EXPECT_EQ(rarfuzz::repairCrcs(bytesOf(bytes), bytes.size(), true).headers, 0u);
    EXPECT_EQ(bytes, before);
}

} // namespace
