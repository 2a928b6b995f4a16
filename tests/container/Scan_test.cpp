/*
 * Scans containers built in a temporary folder and checks what the walk leaves in the shared
 * rar_list and rar_count. Records fill from index 1, and rar_count ends one below the number of
 * entries walked, so the last one walked sits unlisted at rar_count + 1. Expected offsets come
 * from the 8-byte file header and the 40 bytes in front of each entry's data. A scan leaves
 * records past its own walk as they were, so the fixture resets both variables before each test,
 * and loops that check the table after several scans call SetUp again.
 */
#include "container/Scan.h"
#include "container/EntryTable.h"
#include "platform/InOutError.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 26 blank records give indexes 0 to 25. Blank names and zero sizes let a test tell an
        // unwalked record from a walked one.
        rar_list.assign(26, rar_record{});
        rar_count = 0;
    }

    std::string path(const std::string& name) const { return folder_.filePath(name); }

    std::string write(const ContainerBuilder& container, const std::string& name = "games.001") const
    {
        container.writeTo(path(name));
        return path(name);
    }

    TempFolder folder_;
};

// Gives 0 when the scan does not throw. An exception of another type passes through and fails the
// test.
int scanErrorCode(const std::string& path)
{
    try {
        ScanContainer(path);
    } catch (const EInOutError& error) {
        return error.ErrorCode();
    }
    return 0;
}

TEST_F(ScanTest, lists_all_but_the_last_entry_walked)
{
    const auto file
        = write(ContainerBuilder().entry("one.rar", "AAAA").entry("two.rar", "BBBBBB").entry("three.rar", "C"));
    ScanContainer(file);

    ASSERT_EQ(rar_count, 2);
    EXPECT_EQ(rar_list[1].size, 4);
    EXPECT_EQ(rar_list[1].start, 48);
    EXPECT_EQ(rar_list[2].size, 6);
    // The first entry's data starts at 8 + 40 = 48 and is 4 bytes long. The next 40-byte header
    // follows it, which puts this data at 92.
    EXPECT_EQ(rar_list[2].start, 48 + 4 + 40);
    // The last entry walked stays in the table, unlisted.
    EXPECT_EQ(rar_list[3].name, ContainerBuilder::paddedName("three.rar"));
    EXPECT_EQ(rar_list[3].size, 1);
    EXPECT_EQ(rar_list[3].start, 92 + 6 + 40);
}

// The entry with the unusable size is still recorded, as the last one walked, and the entries
// after it are not reached. With "a.rar" before it, two entries are walked, so rar_count is 1 and
// the bad size stands in record 2.
TEST_F(ScanTest, walk_ends_at_sizes_that_reach_past_the_end_or_are_negative)
{
    struct Case {
        const char* what;
        ContainerBuilder container;
        int32_t expectedCount;
        int32_t lastSize;
    };
    const std::string name = ContainerBuilder::paddedName("x.rar");
    const Case cases[] = {
        {"only the header", ContainerBuilder(), -1, 0},
        {"one entry", ContainerBuilder().entry("a.rar", "abc"), 0, 3},
        {"size past the end", ContainerBuilder().entry("a.rar", "abc").rawEntry(name, 1000, "xy").entry("c.rar", "z"),
            1, 1000},
        {"negative size",
            ContainerBuilder().entry("a.rar", "abc").rawEntry(name, -1, "").entry("c.rar", "zz").entry("d.rar", "z"), 1,
            -1},
        {"most negative size", ContainerBuilder().entry("a.rar", "a").rawEntry(name, INT32_MIN, "").entry("c.rar", ""),
            1, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a fresh table, a record left by the previous case could satisfy or spoil this
        // one.
        SetUp();
        ScanContainer(write(c.container));
        EXPECT_EQ(rar_count, c.expectedCount);
        EXPECT_EQ(rar_list[static_cast<size_t>(c.expectedCount + 1)].size, c.lastSize);
    }
}

TEST_F(ScanTest, entry_of_size_zero_is_followed_directly_by_the_next_header)
{
    ScanContainer(write(ContainerBuilder().entry("empty.rar", "").entry("next.rar", "12345").entry("last.rar", "")));
    ASSERT_EQ(rar_count, 2);
    EXPECT_EQ(rar_list[1].size, 0);
    EXPECT_EQ(rar_list[2].start, rar_list[1].start + 40);
}

// Padding belongs to the stored name: 9 letters are followed by 23 NULs. A name that fills all 32
// bytes has no NUL to end it, so it must be taken by length.
TEST_F(ScanTest, name_keeps_all_32_bytes)
{
    std::string noNul(32, 'n');
    ScanContainer(write(ContainerBuilder().entry("ninechars", "x").rawEntry(noNul, 1, "y").entry("end", "")));
    ASSERT_EQ(rar_count, 2);
    EXPECT_EQ(rar_list[1].name, std::string("ninechars") + std::string(23, '\0'));
    EXPECT_EQ(rar_list[2].name, noNul);
}

// Forty entries need index 40, while SetUp's table stops at 25. The scan itself has to enlarge it,
// also for the unlisted last record.
TEST_F(ScanTest, grows_the_table_past_25_entries)
{
    ContainerBuilder container;
    for (int i = 1; i <= 40; ++i)
        container.entry("game" + std::to_string(i) + ".rar", std::string(static_cast<size_t>(i), 'd'));
    ScanContainer(write(container));
    ASSERT_EQ(rar_count, 39);
    EXPECT_EQ(rar_list[39].name, ContainerBuilder::paddedName("game39.rar"));
    EXPECT_EQ(rar_list[40].size, 40);
}

TEST_F(ScanTest, walks_thousands_of_entries)
{
    ContainerBuilder container;
    for (int i = 0; i < 5000; ++i)
        container.entry(std::to_string(i) + ".rar", i % 7 == 0 ? "" : "x");
    ScanContainer(write(container));
    ASSERT_EQ(rar_count, 4999);
    // Names count from 0 and records from 1, so record 5000 holds "4999.rar".
    EXPECT_EQ(rar_list[5000].name, ContainerBuilder::paddedName("4999.rar"));
}

// Zero-size entries are 40 bytes each, so a container past the cap stays small.
TEST_F(ScanTest, lists_at_most_the_cap_and_says_when_more_follow)
{
    struct Case {
        const char* what;
        int32_t entries;
        ScanOutcome outcome;
        int32_t listed;
    };
    // The last entry walked is never listed, so cap + 1 entries still fit and cap + 2 is the
    // smallest number that gives Capped.
    const int32_t cap = maxListedEntries;
    const Case cases[] = {
        {"a few entries", 3, ScanOutcome::AllListed, 2},
        {"exactly the cap listed", cap + 1, ScanOutcome::AllListed, cap},
        {"one more than can be listed", cap + 2, ScanOutcome::Capped, cap},
        {"many more than can be listed", cap + 1000, ScanOutcome::Capped, cap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ContainerBuilder container;
        for (int32_t i = 1; i <= c.entries; ++i)
            container.entry(std::to_string(i) + ".rar", "");
        EXPECT_EQ(ScanContainer(write(container)), c.outcome);
        ASSERT_EQ(rar_count, c.listed);
        const auto last = static_cast<size_t>(c.listed);
        EXPECT_EQ(rar_list[last].name, ContainerBuilder::paddedName(std::to_string(c.listed) + ".rar"));
        // With empty entries, data of entry n starts at 8 + 40n: for the 2 listed in the first
        // case, the last starts at 88.
        EXPECT_EQ(rar_list[last].start, 8 + 40 * int64_t{c.listed});
        // The walk ends at the record after the listed ones: nothing beyond it is walked.
        EXPECT_EQ(rar_list[last + 1].name, ContainerBuilder::paddedName(std::to_string(c.listed + 1) + ".rar"));
        for (size_t k = last + 2; k < rar_list.size(); ++k)
            ASSERT_TRUE(rar_list[k].name.empty()) << "record " << k << " was walked";
    }
}

// The first scan fills records 1 to 4 and the second overwrites only 1 and 2, so "c" and "d"
// remain. Readers must therefore go by rar_count, not by the table's length.
TEST_F(ScanTest, rescan_keeps_records_beyond_the_new_walk)
{
    ScanContainer(write(ContainerBuilder().entry("a", "1").entry("b", "2").entry("c", "3").entry("d", "4"), "big.001"));
    ScanContainer(write(ContainerBuilder().entry("e", "5").entry("f", "6"), "small.001"));
    EXPECT_EQ(rar_count, 1);
    EXPECT_EQ(rar_list[1].name, ContainerBuilder::paddedName("e"));
    EXPECT_EQ(rar_list[3].name, ContainerBuilder::paddedName("c"));
    EXPECT_EQ(rar_list[4].name, ContainerBuilder::paddedName("d"));
}

TEST_F(ScanTest, read_only_container_scans)
{
    const auto file = write(ContainerBuilder().entry("a.rar", "1").entry("b.rar", "2"));
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ScanContainer(file);
    EXPECT_EQ(rar_count, 1);
    // The scan never writes its container.
    EXPECT_EQ(std::filesystem::file_size(file), 8u + 41 + 41);
}

TEST_F(ScanTest, failures_carry_the_code_of_what_failed)
{
    std::filesystem::create_directory(path("folder"));
    // 49 bytes whose single entry ends exactly at the end of the file. Bytes appended to it make
    // the walk start another header, which the last two cases cut off inside its name and its
    // size.
    const std::string complete = ContainerBuilder().entry("a.rar", "1").bytes();
    struct Case {
        const char* what;
        std::string bytes; // written to games.001 unless empty
        std::string scanned;
        int code;
    };
    const Case cases[] = {
        {"no such file", "", path("missing.001"), io_code::FileNotFound},
        {"no such folder", "", path("nowhere/games.001"), io_code::InvalidFilename},
        {"a folder's name", "", path("folder"), io_code::AccessDenied},
        {"empty name", "", "", io_code::InvalidFilename},
        {"shorter than the header", "MOLB", path("games.001"), io_code::ReadBeyondEnd},
        {"ends inside a name", complete + "half-a-name", path("games.001"), io_code::ReadBeyondEnd},
        {"ends inside a size", complete + std::string(32, 'n') + "\x01\x02", path("games.001"), io_code::ReadBeyondEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.bytes.empty())
            write(ContainerBuilder(c.bytes));
        EXPECT_EQ(scanErrorCode(c.scanned), c.code);
    }
}

// The second record is stored before the error is thrown, and its name holds just the 4 bytes
// read, without padding to 32.
TEST_F(ScanTest, name_cut_short_by_the_end_of_file_keeps_the_bytes_read)
{
    const auto file = write(ContainerBuilder().entry("a.rar", "1").raw("half"));
    EXPECT_EQ(scanErrorCode(file), io_code::ReadBeyondEnd);
    EXPECT_EQ(rar_list[2].name, "half");
}

// A container of more than 2 GiB, made sparse: offsets past 2^31 are walked and stored whole.
TEST_F(ScanTest, offsets_beyond_2_gib_are_exact)
{
    // The second entry's data still starts below 2^31, at 2147483635. The third's starts at
    // 2147483685, past INT32_MAX, so it is the one a 32-bit offset would get wrong.
    const int32_t bigSize = INT32_MAX - 100;
    ContainerBuilder head;
    head.rawEntry(ContainerBuilder::paddedName("huge.rar"), bigSize);
    const std::string file = write(head);
    const int64_t second = 8 + 40 + int64_t{bigSize};
    // An empty header, because these bytes continue the first file and must begin directly with an
    // entry's header.
    ContainerBuilder tail("");
    tail.entry("after.rar", "0123456789").entry("last.rar", "");
    {
        std::filesystem::resize_file(file, static_cast<uintmax_t>(second));
        // Opening for both reading and writing keeps the existing contents; output mode alone
        // would truncate the file and lose the first header.
        std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(second);
        out.write(tail.bytes().data(), static_cast<std::streamsize>(tail.bytes().size()));
    }
    ScanContainer(file);
    ASSERT_EQ(rar_count, 2);
    EXPECT_EQ(rar_list[1].size, bigSize);
    EXPECT_EQ(rar_list[2].start, second + 40);
    EXPECT_EQ(rar_list[3].start, second + 40 + 10 + 40);
}

}
