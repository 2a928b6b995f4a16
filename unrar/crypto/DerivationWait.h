// A key derivation may take seconds (RAR 5 allows 2^24 iterations of HMAC-SHA256, some 3 s here),
// and the thread that asked for it may have its own work meanwhile: a window that must go on
// painting and answering. While a DerivationWait lives on a thread, the derivations that thread asks
// for run on a thread of their own, and the asking thread calls the wait's hook every few
// milliseconds until the keys are there. Without one, a derivation runs where it is asked for.
#pragma once

#include <functional>

namespace unrar::crypto {

class DerivationWait {
public:
    explicit DerivationWait(std::function<void()> hook);
    ~DerivationWait();
    DerivationWait(const DerivationWait&) = delete;
    DerivationWait& operator=(const DerivationWait&) = delete;

private:
    std::function<void()> hook_;
    std::function<void()>* previous_;
};

// Runs `derive` as told above; its result, or its exception, is the caller's.
void deriveWhileWaiting(const std::function<void()>& derive);

} // namespace unrar::crypto
