#pragma once
// Names for parameterised GoogleTest cases made from any text, such as an archive's file name.

#include <cctype>
#include <gtest/gtest.h>
#include <string>

// Every character that is not a letter or a digit becomes '_', as GoogleTest requires.
inline std::string parameterName(std::string text)
{
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

// For suites whose parameter is a file name, held as any kind of text.
struct FileParameterName {
    template <class Text> std::string operator()(const testing::TestParamInfo<Text>& info) const
    {
        return parameterName(std::string(info.param));
    }
};
inline constexpr FileParameterName fileParameterName;
