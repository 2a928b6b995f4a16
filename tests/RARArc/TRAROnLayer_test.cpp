// TRAR on the real UnRAR layer: archives made here by the test RAR writer,
// and a few archives of the corpus made by the RAR archiver itself.
#include "RARArc/TRAR.h"
#include "tests/support/Corpus.h"
#include "tests/support/RarWriter.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestNames.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>
#include <filesystem>

namespace {

using Log = std::vector<std::string>;
using rarwriter::EntryKind;
using rarwriter::Format;

// A name that fills the whole field has no closing NUL, so the length is limited to the field.
std::string nameOf(const RARHeaderData& header)
{
    return std::string(header.FileName, strnlen(header.FileName, sizeof header.FileName));
}

// Repeatable letters for large files. The i / 251 term shifts the sequence now and then, so it
// does not simply repeat every 26 bytes: index 251 gives (1757 + 1) % 26 = 16, a 'q', where the
// plain sequence would give 'p'.
std::string pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return data;
}

// Events as log lines; data events are summed up per file, with a check that
// each Position is the running count.
class LayerTest : public ::testing::Test {
protected:
    LayerTest()
    {
        rar_.setTargetDir(QByteArray::fromStdString(folder_.filePath("out/")));
        rar_.setOnComment(
            [this](QObject*, TComment Comment) { log_.push_back(std::string("comment ") + Comment.Buffer); });
        rar_.setOnExtracting([this](QObject*, RARHeaderData eFile) {
            log_.push_back("extracting " + nameOf(eFile));
            handedOver_ = 0;
        });
        rar_.setOnProcessData([this](QObject*, unsigned char*, int32_t BlockSize, int32_t Position) {
            handedOver_ += BlockSize;
            // Position already includes the block being handed over, hence the addition before the
            // comparison. The count restarts in OnExtracting, which comes before the file's first
            // block.
            EXPECT_EQ(Position, handedOver_);
            return 1;
        });
        rar_.setOnExtract([this](QObject*, RARHeaderData eFile, bool Result) {
            log_.push_back(
                "extracted " + nameOf(eFile) + " " + std::to_string(handedOver_) + (Result ? " true" : " false"));
        });
        rar_.setOnError([this](QObject*, int32_t Error) { log_.push_back("error " + std::to_string(Error)); });
    }

    QByteArray write(const rarwriter::Archive& archive)
    {
        const std::string path = folder_.filePath("made.rar");
        rarwriter::writeFile(path, rarwriter::build(archive));
        return QByteArray::fromStdString(path);
    }

    // A missing file yields a marker text, so a comparison fails with a readable message, and a
    // test can also expect the absence.
    std::string unpacked(const std::string& name) const
    {
#ifdef _WIN32
        // A path made from a std::string reads it in the ANSI code page; the UTF-16 name is whole.
        const std::filesystem::path file = folder_.path() / "out" / QString::fromStdString(name).toStdWString();
#else
        const std::filesystem::path file = folder_.path() / "out" / name;
#endif
        return std::filesystem::exists(file) ? readWholeFile(file) : "<missing>";
    }

    // folder_ stands before rar_ because members are destroyed in reverse order: the component is
    // gone before the folder it unpacks into.
    TempFolder folder_;
    TRAR rar_{nullptr};
    Log log_;
    int32_t handedOver_ = 0;
};

class MadeArchiveTest : public LayerTest, public ::testing::WithParamInterface<Format> { };

// A directory raises the same pair of events as a file, with 0 bytes handed over. The 300000 bytes
// of the second entry exercise the running count that the data handler checks.
TEST_P(MadeArchiveTest, unpacks_every_file_with_its_events_in_archive_order)
{
    const std::string big = pattern(300000);
    rar_.setArchiveName(write({.format = GetParam(),
        .entries = {{.name = "dir", .kind = EntryKind::Directory, .unixMode = 0755}, {.name = "dir/b.txt", .data = big},
            {.name = "a.txt", .data = "hello"}},
        .comment = "note"}));

    EXPECT_TRUE(rar_.Extract());

    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(log_,
        (Log{"comment note", "extracting dir", "extracted dir 0 true", "extracting dir/b.txt",
            "extracted dir/b.txt 300000 true", "extracting a.txt", "extracted a.txt 5 true"}));
    EXPECT_EQ(unpacked("dir/b.txt"), big);
    EXPECT_EQ(unpacked("a.txt"), "hello");
}

// The filter compares the whole stored name without regard to case: "A.TXT" selects "a.txt" but
// not "dir/a.txt", which is passed over without any event.
TEST_P(MadeArchiveTest, filter_unpacks_only_the_named_file)
{
    rar_.setArchiveName(write({.format = GetParam(),
        .entries = {{.name = "dir/a.txt", .data = "inner"}, {.name = "a.txt", .data = "outer"}}}));
    rar_.FilesToExtract()->Add("A.TXT");

    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(log_, (Log{"extracting a.txt", "extracted a.txt 5 true"}));
    EXPECT_EQ(unpacked("a.txt"), "outer");
    EXPECT_EQ(unpacked("dir/a.txt"), "<missing>");
}

// The checksum can be judged only after the data, so all 7 bytes of "damaged" are handed over
// before the file is reported as failed. Code 12 follows the file's event, and the next file is
// still unpacked.
TEST_P(MadeArchiveTest, damaged_data_costs_only_that_file)
{
    rar_.setArchiveName(write({.format = GetParam(),
        .entries
        = {{.name = "bad.txt", .data = "damaged", .badDataCrc = true}, {.name = "good.txt", .data = "fine"}}}));

    EXPECT_FALSE(rar_.Extract());

    EXPECT_EQ(log_,
        (Log{"extracting bad.txt", "extracted bad.txt 7 false", "error 12", "extracting good.txt",
            "extracted good.txt 4 true"}));
    EXPECT_EQ(unpacked("good.txt"), "fine");
}

// The second file gets no events because its header could not be read. Code 12 therefore belongs
// to the archive, and it makes the result false although the one file reached was unpacked.
TEST_P(MadeArchiveTest, broken_header_is_reported_and_fails_the_result)
{
    rar_.setArchiveName(write({.format = GetParam(),
        .entries
        = {{.name = "first.txt", .data = "one"}, {.name = "second.txt", .data = "two", .badHeaderCrc = true}}}));

    EXPECT_FALSE(rar_.Extract());

    EXPECT_EQ(log_, (Log{"extracting first.txt", "extracted first.txt 3 true", "error 12"}));
}

INSTANTIATE_TEST_SUITE_P(Formats, MadeArchiveTest, ::testing::Values(Format::Rar4, Format::Rar5),
    [](const auto& info) { return info.param == Format::Rar4 ? "Rar4" : "Rar5"; });

// The log must hold the error alone: no comment, no file events.
TEST_F(LayerTest, missing_archive_reports_the_open_code_and_nothing_else)
{
    rar_.setArchiveName(QByteArray::fromStdString(folder_.filePath("absent.rar")));

    EXPECT_FALSE(rar_.Extract());

    EXPECT_EQ(log_, (Log{"error " + std::to_string(ERAR_EOPEN)}));
}

uint32_t crcOf(const std::string& data)
{
    return rarwriter::crc32(0, data.data(), data.size());
}

class CorpusTest : public LayerTest, public ::testing::WithParamInterface<const char*> { };

// The manifest rows must stand in archive order, because the expected log is built from them and
// compared as a whole. Contents are compared by CRC, which spares a second copy of each file.
TEST_P(CorpusTest, unpacks_every_listed_file_with_its_content)
{
    SKIP_WITHOUT_CORPUS();
    const std::string corpus = corpusFolder().string();
    // The archive's entries, without its own row.
    std::vector<ManifestRow> entries = manifestRowsOf(GetParam());
    // The archive's own row describes no entry, and leaving it in would demand events for it.
    std::erase_if(entries, [](const ManifestRow& row) { return row.kind == "archive"; });
    ASSERT_FALSE(entries.empty()) << GetParam() << " is not in the manifest";
    rar_.setArchiveName(QFile::encodeName(QString::fromStdString(corpus + "/" + GetParam())));
    // The expected log lists file events only, so a comment in one of these archives must not add
    // a line.
    rar_.setOnComment(nullptr);

    EXPECT_TRUE(rar_.Extract());

    Log expected;
    for (const ManifestRow& entry : entries) {
        std::string name = entry.name;
        // The manifest may write a folder as "dir/", while the name in the event has no closing
        // slash.
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        expected.push_back("extracting " + name);
        expected.push_back("extracted " + name + " " + std::to_string(entry.size) + " true");
        // Other kinds, such as folders, have no content to read back and are checked through their
        // events alone.
        if (entry.kind == "file") {
            EXPECT_EQ(crcOf(unpacked(name)), entry.crc) << name;
        }
    }
    EXPECT_EQ(log_, expected);
}

INSTANTIATE_TEST_SUITE_P(Archives, CorpusTest,
    ::testing::Values("rar3-solid.rar", "rar5-crc.rar", "rar5-solid-qo.rar", "rar3-subdirs.rar"), fileParameterName);

// With both file events off, the log holds just the comment, whose closing newline must arrive
// unchanged. OnError stays assigned, so a failure would show up as an extra line.
TEST_F(LayerTest, corpus_comment_reaches_the_comment_event)
{
    SKIP_WITHOUT_CORPUS();
    const std::string corpus = corpusFolder().string();
    rar_.setArchiveName(QFile::encodeName(QString::fromStdString(corpus + "/rar3-comment-plain.rar")));
    rar_.setOnExtracting(nullptr);
    rar_.setOnExtract(nullptr);

    EXPECT_TRUE(rar_.Extract());

    EXPECT_EQ(log_, (Log{"comment RARcomment\n"}));
}

} // namespace
