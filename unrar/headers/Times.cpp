/*
 * Packs and unpacks DOS times as bit fields, from the top: year since 1980, month, day, hour,
 * minute and halved seconds. Windows file times need only arithmetic, with no time zone.
 */
#include "unrar/headers/Times.h"

#include <ctime>

namespace unrar {

uint32_t dosTimeFromUnix(int64_t seconds)
{
    std::tm local{};
    if (!localTimeOf(seconds, local) || local.tm_year < 80)
        return (1u << 21) | (1u << 16); // 1980-01-01, the earliest DOS time
    // tm_year counts from 1900 and tm_mon from 0, hence the shifts by 80 and 1. Second 59 is
    // stored as 29 and reads back as 58.
    return (static_cast<uint32_t>(local.tm_year - 80) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21)
        | (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11)
        | (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
}

int64_t unixFromDosTime(uint32_t dosTime)
{
    std::tm local{};
    local.tm_year = static_cast<int>((dosTime >> 25) & 0x7F) + 80;
    local.tm_mon = static_cast<int>((dosTime >> 21) & 0x0F) - 1;
    local.tm_mday = static_cast<int>((dosTime >> 16) & 0x1F);
    local.tm_hour = static_cast<int>((dosTime >> 11) & 0x1F);
    local.tm_min = static_cast<int>((dosTime >> 5) & 0x3F);
    local.tm_sec = static_cast<int>((dosTime & 0x1F) * 2);
    // Makes mktime work out itself whether daylight saving applied.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local));
}

int64_t unixFromWindowsFileTime(uint64_t fileTime, uint32_t* nanoseconds)
{
    // 100-nanosecond steps since 1601-01-01.
    constexpr uint64_t stepsTo1970 = 116444736000000000ULL;
    if (nanoseconds != nullptr)
        *nanoseconds = static_cast<uint32_t>(fileTime % 10000000ULL) * 100;
    // Dividing before subtracting in signed numbers lets dates before 1970 come out negative: 0
    // gives -11644473600.
    return (static_cast<int64_t>(fileTime / 10000000ULL)) - static_cast<int64_t>(stepsTo1970 / 10000000ULL);
}

} // namespace unrar
