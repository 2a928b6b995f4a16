/*
 * Builds an EInOutError from a code and a file name, and checks that the code, the message chosen
 * for it and the name all come back.
 */
#include "platform/InOutError.h"

#include <gtest/gtest.h>

TEST(InOutError, message_of_each_code)
{
    // Codes 1 and 32 stand for those without a text of their own: they fall back to "I/O error"
    // and the number.
    const std::pair<int, const char*> cases[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {1, "I/O error 1"},
        {32, "I/O error 32"},
    };
    for (const auto& [code, message] : cases) {
        const EInOutError error(code, "games.001");
        EXPECT_EQ(error.ErrorCode(), code);
        EXPECT_STREQ(error.what(), message);
        EXPECT_EQ(error.fileName(), "games.001");
    }
}
