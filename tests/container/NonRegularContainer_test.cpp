// A container name that leads to something other than a regular file (a FIFO,
// a device, a socket) must end the scan and the copy-out with "File access
// denied", never leave them waiting for a writer or for data.
#include "container/CopyOut.h"
#include "container/EntryTable.h"
#include "container/Scan.h"
#include "platform/InOutError.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int otherException = 254;
constexpr int notAnOpenError = 253;

// Runs operation in a child process and gives the code it returned, or nothing
// when it had not ended after a generous while: an operation that blocks then
// fails the test instead of hanging it.
std::optional<int> codeOfChild(const std::function<int()>& operation)
{
    const pid_t child = ::fork();
    if (child == 0) {
        int code = otherException;
        try {
            code = operation();
        } catch (...) {
        }
        ::_exit(code);
    }
    if (child < 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

int scanCode(const std::string& path)
{
    try {
        ScanContainer(path);
    } catch (const EInOutError& error) {
        return error.ErrorCode();
    }
    return 0;
}

// The code of a ContainerOpenError: the copy-out must fail where it opens the container.
int copyOutCode(const std::string& container, const std::string& destination)
{
    const rar_record entry{4, 48, ContainerBuilder::paddedName(destination)};
    const CopyProgress progress{[](int32_t) {}, [](int32_t) {}};
    try {
        copyEntryOut(container, entry, progress);
    } catch (const ContainerOpenError& error) {
        return error.ErrorCode();
    } catch (const EInOutError&) {
        return notAnOpenError;
    }
    return 0;
}

class NonRegularContainerTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return folder_.filePath(name); }

    // Both commands, each in a child process, must end with code 5 and the
    // copy-out must create nothing.
    void expectRefused(const std::string& container)
    {
        const auto scanned = codeOfChild([&] { return scanCode(container); });
        ASSERT_TRUE(scanned.has_value()) << "the scan did not end";
        EXPECT_EQ(*scanned, io_code::AccessDenied);

        const auto copied = codeOfChild([&] { return copyOutCode(container, path("out.rar")); });
        ASSERT_TRUE(copied.has_value()) << "the copy-out did not end";
        EXPECT_EQ(*copied, io_code::AccessDenied);
        EXPECT_FALSE(fs::exists(path("out.rar")));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), {}), entriesBefore_);
    }

    TempFolder folder_;
    std::ptrdiff_t entriesBefore_ = 0;
};

TEST_F(NonRegularContainerTest, fifo_is_refused_without_waiting)
{
    ASSERT_EQ(::mkfifo(path("games.001").c_str(), 0600), 0);
    entriesBefore_ = 1;
    {
        SCOPED_TRACE("no program has the FIFO open");
        expectRefused(path("games.001"));
    }
    {
        // A writer that keeps the FIFO open and sent a header's worth of bytes:
        // a read past them would wait for ever.
        SCOPED_TRACE("a writer holds the FIFO open");
        const int writer = ::open(path("games.001").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, "MOLBRIN1", 8), 8);
        expectRefused(path("games.001"));
        ::close(writer);
    }
}

TEST_F(NonRegularContainerTest, device_and_socket_are_refused)
{
    {
        SCOPED_TRACE("a character device");
        ASSERT_TRUE(fs::is_character_file("/dev/null"));
        expectRefused("/dev/null");
    }
    {
        SCOPED_TRACE("a socket");
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = path("games.sock");
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        socketPath.copy(address.sun_path, socketPath.size());
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        entriesBefore_ = 1;
        expectRefused(socketPath);
        ::close(listener);
    }
}

}
