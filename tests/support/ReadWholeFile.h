#pragma once
// Everything a file holds, byte for byte, as text or as bytes (readWholeFile<Bytes>). A file that
// cannot be opened throws, which fails the test that expected it.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

template <class Content = std::string> Content readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Content(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
