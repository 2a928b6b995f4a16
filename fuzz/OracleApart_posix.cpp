/*
 * Forks a child that runs libarchive on the archive and sends its entries back through a pipe as
 * one flat byte string, which the parent parses into entries again. The put and take helpers must
 * agree on field order: name, failure flag, contents, with a length before each text. The parent
 * accepts the bytes only after the child exited with status 0, so a crash halfway yields nothing
 * rather than a partial list.
 */
#include "fuzz/OracleApart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

// The sanitizers' hook for what to do on a report; libFuzzer sets it to write the input as a
// finding. Present only in sanitized builds.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace rar5fuzz {
namespace {

// Copies the value in host byte order, which suffices because both ends are the same program.
void putNumber(std::string& out, uint64_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

bool takeNumber(const std::string& in, size_t& at, uint64_t& value)
{
    if (in.size() - at < sizeof value)
        return false;
    std::memcpy(&value, in.data() + at, sizeof value);
    at += sizeof value;
    return true;
}

bool takeText(const std::string& in, size_t& at, std::string& text)
{
    uint64_t size = 0;
    // Comparing with what is left, not adding to `at`, keeps a huge size from overflowing; `at`
    // never passes the end.
    if (!takeNumber(in, at, size) || in.size() - at < size)
        return false;
    text.assign(in, at, size);
    at += size;
    return true;
}

} // namespace

std::optional<std::vector<rar5test::OracleEntry>> libarchiveApart(const std::string& archive)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        // libarchive's crash ends the child alone: the fuzzer's handlers must not keep it as a finding.
        if (__sanitizer_set_death_callback != nullptr)
            __sanitizer_set_death_callback(nullptr);
        for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE})
            std::signal(signal, SIG_DFL);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        std::string out;
        // An entry "a.txt" with 3 bytes takes 8+5+8+8+3 = 32 bytes.
        for (const rar5test::OracleEntry& entry : rar5test::libarchiveEntries(archive)) {
            putNumber(out, entry.name.size());
            out += entry.name;
            putNumber(out, entry.error ? 1 : 0);
            putNumber(out, entry.bytes.size());
            out += entry.bytes;
        }
        // A pipe may accept only part of the output at once.
        for (size_t done = 0; done < out.size();) {
            ssize_t wrote = ::write(pipeEnds[1], out.data() + done, out.size() - done);
            if (wrote <= 0)
                ::_exit(1);
            done += static_cast<size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string in;
    char buffer[65536];
    // Drain before waiting: a child blocked on a full pipe would never exit.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        in.append(buffer, static_cast<size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    // A failed fork also ends here, having read nothing.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    std::vector<rar5test::OracleEntry> entries;
    for (size_t at = 0; at < in.size();) {
        rar5test::OracleEntry entry;
        uint64_t failed = 0;
        if (!takeText(in, at, entry.name) || !takeNumber(in, at, failed) || !takeText(in, at, entry.bytes))
            return std::nullopt;
        // Only the fact of an error crosses the pipe, not libarchive's text.
        if (failed != 0)
            entry.error = "failed";
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace rar5fuzz
