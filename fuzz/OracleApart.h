// libarchive as the RAR 5 fuzz target's reference, run apart from the decoder under test where the
// system allows. libarchive 3.6.2 reads freed memory on some damaged RAR 5 archives, which the
// sanitizers report as a crash of the target: in a child process of its own, such a crash counts
// as libarchive failing on the input, not as a finding.
#pragma once

#include "tests/unrar/rar5/LibarchiveOracle.h"

#include <optional>
#include <string>
#include <vector>

namespace rar5fuzz {

// The files libarchive reads from `archive`; nothing when it crashed or could not be run.
std::optional<std::vector<rar5test::OracleEntry>> libarchiveApart(const std::string& archive);

} // namespace rar5fuzz
