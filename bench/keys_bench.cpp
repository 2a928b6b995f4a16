// Times the password key derivations: RAR 5's PBKDF2-HMAC-SHA256 at the archiver's usual count
// (2^15) and at higher ones, and RAR 3's 2^18 rounds of SHA-1. Each is the best of a few runs.
// RAR 5's usual count is timed a second way too, as the window asks for it: under a DerivationWait,
// on a thread of its own while the asking thread calls the hook (here one that does nothing); the
// difference is what the thread and the waiting cost, which is what the window adds.
//
//   keys_bench [highest log2 count, 15 to 24; default 18]
#include "unrar/crypto/DerivationWait.h"
#include "unrar/crypto/Rar3Key.h"
#include "unrar/crypto/Rar5Key.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

double bestSeconds(int runs, const std::function<void()>& work)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned highest = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 18;
    highest = std::clamp(highest, 15u, unrar::crypto::rar5MaxLog2Count);
    const std::array<uint8_t, unrar::crypto::rar5SaltSize> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (unsigned log2Count = 15; log2Count <= highest; ++log2Count) {
        int runs = log2Count <= 18 ? 5 : 1;
        double seconds = bestSeconds(runs, [&] {
            if (!unrar::crypto::deriveRar5Keys("password", salt, log2Count))
                std::abort();
        });
        std::printf("RAR 5 keys, 2^%u iterations: %.3f s\n", log2Count, seconds);
    }
    int hooks = 0;
    double waited = bestSeconds(5, [&] {
        unrar::crypto::DerivationWait waiting([&] { ++hooks; });
        if (!unrar::crypto::deriveRar5Keys("password", salt, 15))
            std::abort();
    });
    std::printf("RAR 5 keys, 2^15 iterations on a thread of their own under a DerivationWait: %.3f s (hook called "
                "%d times in 5 runs)\n",
        waited, hooks);
    const std::array<uint8_t, unrar::crypto::rar3SaltSize> salt3{1, 2, 3, 4, 5, 6, 7, 8};
    double seconds = bestSeconds(5, [&] { (void)unrar::crypto::deriveRar3Key("password", salt3); });
    std::printf("RAR 3 key, 2^18 rounds: %.3f s\n", seconds);
    return 0;
}
