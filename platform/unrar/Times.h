// Conversions between the time forms that archives keep and the ones the header record reports.
#ifndef MOLBRIN_UNRAR_TIMES_H
#define MOLBRIN_UNRAR_TIMES_H

#include <cstdint>

namespace unrar {

uint32_t dosTimeFromUnix(int64_t seconds);       // local time, 2-second steps
int64_t unixFromDosTime(uint32_t dosTime);       // the DOS time read as local time
int64_t unixFromWindowsFileTime(uint64_t fileTime, uint32_t* nanoseconds);

} // namespace unrar

#endif
