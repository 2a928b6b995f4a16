#include "platform/SafeOutputFile.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

size_t entriesIn(const QTemporaryDir& folder)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder.path().toStdString()), {}));
}

TEST(SafeOutputFile, destination_appears_only_on_commit)
{
    QTemporaryDir folder;
    const std::string target = folder.filePath("out.bin").toStdString();
    SafeOutputFile output(target);
    output.file().write("hello", 5);
    EXPECT_FALSE(fs::exists(target));
    output.commit();
    EXPECT_EQ(readAll(target), "hello");
    EXPECT_EQ(entriesIn(folder), 1u);
}

TEST(SafeOutputFile, abandoned_output_leaves_the_old_file_and_no_trace)
{
    QTemporaryDir folder;
    const std::string target = folder.filePath("out.bin").toStdString();
    std::ofstream(target) << "old";
    {
        SafeOutputFile output(target);
        output.file().write(std::string(600000, 'x').data(), 600000);
    }
    EXPECT_EQ(readAll(target), "old");
    EXPECT_EQ(entriesIn(folder), 1u);
}

TEST(SafeOutputFile, errors_name_the_destination)
{
    QTemporaryDir folder;
    const std::string target = folder.filePath("missing/out.bin").toStdString();
    try {
        SafeOutputFile output(target);
        FAIL() << "created a file in a missing folder";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), io_code::InvalidFilename);
        EXPECT_EQ(error.fileName(), target);
    }
}

}
