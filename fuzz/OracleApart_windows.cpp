#include "fuzz/OracleApart.h"

namespace rar5fuzz {

// Windows has no fork: libarchive runs in the process itself, as the regression inputs need.
std::optional<std::vector<rar5test::OracleEntry>> libarchiveApart(const std::string& archive)
{
    return rar5test::libarchiveEntries(archive);
}

} // namespace rar5fuzz
