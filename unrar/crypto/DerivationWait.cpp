#include "unrar/crypto/DerivationWait.h"

#include <chrono>
#include <future>
#include <thread>
#include <utility>

namespace unrar::crypto {
namespace {

// Often enough for a window to feel answering (a frame is 16 ms), seldom enough to cost nothing.
constexpr std::chrono::milliseconds hookInterval{15};

thread_local std::function<void()>* currentHook = nullptr;

} // namespace

DerivationWait::DerivationWait(std::function<void()> hook) : hook_(std::move(hook)), previous_(currentHook)
{
    currentHook = hook_ ? &hook_ : nullptr;
}

DerivationWait::~DerivationWait()
{
    currentHook = previous_;
}

void deriveWhileWaiting(const std::function<void()>& derive)
{
    std::function<void()>* hook = currentHook;
    if (hook == nullptr) {
        derive();
        return;
    }
    std::packaged_task<void()> task(derive);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    // The hook may end in an exception (a handler that throws); the worker is joined all the same,
    // since it works on the caller's password and keys.
    struct Joined {
        std::thread& thread;
        ~Joined() { thread.join(); }
    } joined{worker};
    // A hook that itself asks for a derivation gets it the plain way, not a second wait inside the first.
    currentHook = nullptr;
    struct Restored {
        std::function<void()>* hook;
        ~Restored() { currentHook = hook; }
    } restored{hook};
    while (done.wait_for(hookInterval) != std::future_status::ready)
        (*hook)();
    done.get();
}

} // namespace unrar::crypto
