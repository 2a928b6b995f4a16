// Errors of the file layer name the file the user knows.
#include "platform/BinaryFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The folder "missing" is never made, so the first createNew must throw, and the error has to
// carry the second argument, not the path on disk.
TEST(BinaryFile, new_file_errors_give_the_shown_name)
{
    QTemporaryDir folder;
    const std::string name = folder.filePath("missing/.out.part").toStdString();
    try {
        BinaryFile::createNew(name, "out.rar");
        FAIL() << "created a file in a missing folder";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), io_code::InvalidFilename);
        EXPECT_EQ(error.fileName(), "out.rar");
    }
    // A successful create reports the shown name too, although the file on disk is .out.part.
    BinaryFile made = BinaryFile::createNew(folder.filePath(".out.part").toStdString(), "out.rar");
    EXPECT_EQ(made.name(), "out.rar");
}

}
