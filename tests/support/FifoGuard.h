// Keeps a test from hanging on a FIFO. Code that opens a FIFO for reading without O_NONBLOCK
// blocks until a writer comes; after a few seconds the guard comes as that writer, again and
// again until it is destroyed, and remembers that it had to. A test asserts that it never did.
// FIFOs in the file system are POSIX's own: on Windows there is nothing to guard against.
#pragma once
#ifndef _WIN32

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

class FifoGuard {
public:
    explicit FifoGuard(std::string path, std::chrono::milliseconds patience = std::chrono::seconds(5))
        : fifo_(std::move(path)), watcher_([this, patience] { watch(patience); })
    {
    }
    ~FifoGuard()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        watcher_.join();
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    bool hadToRelease() const { return released_; }

private:
    void watch(std::chrono::milliseconds patience)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, patience, [this] { return stopping_; }))
            return;
        while (!stopping_) {
            // Succeeds only while a reader waits on the FIFO; opening and closing lets it go on.
            int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                released_ = true;
                ::close(writer);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; });
        }
    }

    std::string fifo_;
    std::atomic<bool> released_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread watcher_;
};

#endif
