// The start-up call leaves the process with no core dump to write: limit 0, hard limit included,
// and on Linux not dumpable. Checked in a child, since it changes the whole process.
#include "platform/CoreDumps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

TEST(CoreDumpsTest, the_process_writes_no_core_dump_after_start_up)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no core dump limit; its crash reports are set through the error mode";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            turnOffCoreDumps();
            rlimit limit{};
            ::getrlimit(RLIMIT_CORE, &limit);
            int dumpable = 0;
#ifdef __linux__
            dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
#endif
            std::fprintf(stderr, "core limit %llu, hard %llu, dumpable %d\n",
                static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(limit.rlim_max),
                dumpable);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "core limit 0, hard 0, dumpable 0");
#endif
}

} // namespace
