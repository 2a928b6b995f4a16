/*
 * Converts through localtime_s, which takes the result first and returns zero on success.
 */
#include "unrar/headers/Times.h"

namespace unrar {

bool localTimeOf(int64_t seconds, std::tm& local)
{
    std::time_t value = static_cast<std::time_t>(seconds);
    return localtime_s(&local, &value) == 0;
}

} // namespace unrar
