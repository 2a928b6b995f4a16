#include "platform/CoreDumps.h"

#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

void turnOffCoreDumps()
{
    // The hard limit too, so that nothing later in the process raises it again.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
    // Also keeps a core-dump handler the system pipes crashes to (systemd-coredump, apport) from
    // taking the memory, and other processes of the user from reading it through /proc or ptrace.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}
