/*
 * Checks that output reaches its destination only through commit. Until then the destination is
 * missing or keeps its old content, and an output destroyed without commit removes what it wrote.
 */
#include "platform/SafeOutputFile.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Counting the folder's entries reveals a leftover working file under any name; 1 means the
// destination alone.
size_t entriesIn(const TempFolder& folder)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder.path()), {}));
}

TEST(SafeOutputFile, destination_appears_only_on_commit)
{
    TempFolder folder;
    const std::string target = folder.filePath("out.bin");
    SafeOutputFile output(target);
    output.file().write("hello", 5);
    EXPECT_FALSE(fs::exists(target));
    output.commit();
    EXPECT_EQ(readWholeFile(target), "hello");
    EXPECT_EQ(entriesIn(folder), 1u);
}

TEST(SafeOutputFile, abandoned_output_leaves_the_old_file_and_no_trace)
{
    TempFolder folder;
    const std::string target = folder.filePath("out.bin");
    std::ofstream(target) << "old";
    {
        // The inner block ends without a commit, so the destructor has to discard the output.
        SafeOutputFile output(target);
        output.file().write(std::string(600000, 'x').data(), 600000);
    }
    EXPECT_EQ(readWholeFile(target), "old");
    EXPECT_EQ(entriesIn(folder), 1u);
}

TEST(SafeOutputFile, errors_name_the_destination)
{
    TempFolder folder;
    const std::string target = folder.filePath("missing/out.bin");
    try {
        SafeOutputFile output(target);
        FAIL() << "created a file in a missing folder";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), io_code::InvalidFilename);
        // The caller must see the name it asked for, not that of a working file.
        EXPECT_EQ(error.fileName(), target);
    }
}

}
