// Conversions between the time forms that archives keep and the ones the header record reports.
#pragma once

#include <cstdint>
#include <ctime>

namespace unrar {

uint32_t dosTimeFromUnix(int64_t seconds); // local time, 2-second steps
int64_t unixFromDosTime(uint32_t dosTime); // the DOS time read as local time
int64_t unixFromWindowsFileTime(uint64_t fileTime, uint32_t* nanoseconds);

// The system's thread-safe conversion to local time (Times_posix.cpp, Times_windows.cpp).
bool localTimeOf(int64_t seconds, std::tm& local);

} // namespace unrar
