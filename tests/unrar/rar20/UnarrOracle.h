// libunarr as the reference decoder of the tests: the files of a RAR 4 archive held in memory,
// each one's bytes as libunarr unpacks them, or nothing where it refuses or fails (its CRC check
// included).
#pragma once

#include <unarr.h>

#include <optional>
#include <string>
#include <vector>

namespace rar20test {

inline std::vector<std::optional<std::string>> unarrFiles(const std::string& archive)
{
    std::vector<std::optional<std::string>> files;
    ar_stream* stream = ar_open_memory(archive.data(), archive.size());
    ar_archive* reader = stream != nullptr ? ar_open_rar_archive(stream) : nullptr;
    while (reader != nullptr && ar_parse_entry(reader)) {
        std::string bytes(ar_entry_get_size(reader), '\0');
        bool unpacked = bytes.empty() || ar_entry_uncompress(reader, bytes.data(), bytes.size());
        files.push_back(unpacked ? std::optional<std::string>(std::move(bytes)) : std::nullopt);
    }
    if (reader != nullptr)
        ar_close_archive(reader);
    if (stream != nullptr)
        ar_close(stream);
    return files;
}

} // namespace rar20test
