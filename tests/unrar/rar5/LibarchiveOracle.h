// libarchive as the reference decoder of the tests: every file of a RAR 5 archive (no links or
// folders), read in order, with its bytes or the error libarchive gave. It refuses dictionaries above 64 MiB.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rar5test {

struct OracleEntry {
    std::string name;
    std::string bytes;
    std::optional<std::string> error;
};

// The volumes in order; the archive's own failure to open or to read a header ends the list.
std::vector<OracleEntry> libarchiveEntries(const std::vector<std::filesystem::path>& volumes);
std::vector<OracleEntry> libarchiveEntries(const std::string& archiveBytes);

} // namespace rar5test
