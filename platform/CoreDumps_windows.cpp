#include "platform/CoreDumps.h"

#include <windows.h>

namespace {

// werapi.h's WER_FAULT_REPORTING_FLAG_NOHEAP, which MinGW's header leaves out.
constexpr DWORD werReportWithoutHeap = 1;

} // namespace

// Windows has no per-process switch for crash dumps; this is the nearest: no fault box offering to
// send a report, and Windows Error Reporting's own dumps without the heap, where the password is
// held. Dumps an administrator asks for (the LocalDumps registry key, a debugger) are beyond a
// process's reach.
void turnOffCoreDumps()
{
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    using SetFlags = HRESULT(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return;
    // Through void (*)(), the one function type GCC lets stand for any other.
    auto setFlags = reinterpret_cast<SetFlags>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, "WerSetFlags")));
    if (setFlags != nullptr)
        setFlags(werReportWithoutHeap);
}
