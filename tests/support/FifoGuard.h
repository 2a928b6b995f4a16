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
        : fifo(std::move(path)), watcher([this, patience] { watch(patience); })
    {
    }
    ~FifoGuard()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        watcher.join();
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    bool hadToRelease() const { return released; }

private:
    void watch(std::chrono::milliseconds patience)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (wake.wait_for(lock, patience, [this] { return stopping; }))
            return;
        while (!stopping) {
            // Succeeds only while a reader waits on the FIFO; opening and closing lets it go on.
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                released = true;
                ::close(writer);
            }
            wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping; });
        }
    }

    std::string fifo;
    std::atomic<bool> released{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread watcher;
};

#endif
