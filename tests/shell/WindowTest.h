#pragma once
// The common ground of the window tests: an empty entry table, and a fresh
// folder as the working folder, since stored names hold only 32 bytes and the
// tests use short relative names.

#include "container/EntryTable.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>

class WindowTest : public ::testing::Test {
protected:
    WindowTest()
    {
        rar_list.assign(26, rar_record{});
        rar_count = 0;
        previousFolder_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
    }
    ~WindowTest() override { std::filesystem::current_path(previousFolder_); }

    std::string path(const std::string& name) const { return folder_.filePath(name); }

    TempFolder folder_;

private:
    std::filesystem::path previousFolder_;
};
