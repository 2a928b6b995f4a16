// The names of RAR 3.x file headers.
#pragma once

#include <string>

namespace unrar::rar4 {

// The Unicode name that RAR 3.x keeps behind the 8-bit name, as UTF-8.
std::string decodeUnicodeName(const std::string& field);

} // namespace unrar::rar4
