// How fast the decryption unit runs on one core: AES-256-CBC (RAR 5) and AES-128-CBC (RAR 3.x/4.x)
// over 256 MiB decrypted in place in 1 MiB pieces, as a reader of the volumes would hand them over;
// then the RAR 2.x cipher and BLAKE2sp over the same bytes, and what one key derivation costs.
// Prints figures; it is not a test.
//
//   rarcrypto_bench [--mib N] [--runs N]
//
// Each figure is the best of the runs. Nettle picks its AES code when the program starts: with the
// processor's AES instructions where it has them; the line about the processor says whether it does.
// NETTLE_FAT_VERBOSE=1 has Nettle say which code it took, and NETTLE_FAT_OVERRIDE=none measures its
// portable code instead.
#include "unrar/crypto/AesCbc.h"
#include "unrar/crypto/Blake2sp.h"
#include "unrar/crypto/Rar20Cipher.h"
#include "unrar/crypto/Rar3Key.h"
#include "unrar/crypto/Rar5Key.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace unrar::crypto;
using Clock = std::chrono::steady_clock;

constexpr size_t pieceSize = 1 << 20;

std::string processorLine()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown processor";
    bool aes = false;
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0 && model == "unknown processor")
            model = line.substr(line.find(':') + 2);
        if (line.rfind("flags", 0) == 0)
            aes = aes || line.find(" aes ") != std::string::npos;
    }
    return model + (aes ? ", with AES instructions" : ", without AES instructions (or not told)");
}

double bestSeconds(int runs, const std::function<void()>& prepare, const std::function<void()>& work)
{
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        prepare();
        auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void report(const char* what, size_t bytes, double seconds)
{
    std::printf("%-34s %9.1f MB/s  %8.1f MiB/s  (%.3f s for %zu MiB)\n", what, bytes / seconds / 1e6,
        bytes / seconds / (1 << 20), seconds, bytes >> 20);
}

// Touches the result so that the work cannot be left out.
volatile uint8_t sink;

} // namespace

int main(int argc, char** argv)
{
    size_t mib = 256;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const size_t size = mib << 20;
    std::printf("rarcrypto_bench: %zu MiB, best of %d runs, one thread\n%s\n\n", mib, runs, processorLine().c_str());

    std::vector<uint8_t> original(size);
    std::mt19937_64 generator(1);
    for (size_t i = 0; i < size; i += 8) {
        uint64_t value = generator();
        std::memcpy(original.data() + i, &value, std::min<size_t>(8, size - i));
    }
    std::vector<uint8_t> data(size);
    auto refill = [&] { std::memcpy(data.data(), original.data(), size); };
    const std::array<uint8_t, 32> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::array<uint8_t, 16> iv{};

    auto inPieces = [&](auto& decryptor) {
        for (size_t offset = 0; offset < size; offset += pieceSize)
            decryptor.decrypt(std::span<uint8_t>(data.data() + offset, std::min(pieceSize, size - offset)));
        sink = data[size / 2];
    };

    report("AES-256-CBC decrypt (RAR 5)", size, bestSeconds(runs, refill, [&] {
        Aes256CbcDecryptor decryptor(key, iv);
        inPieces(decryptor);
    }));
    report("AES-128-CBC decrypt (RAR 3.x/4.x)", size, bestSeconds(runs, refill, [&] {
        Aes128CbcDecryptor decryptor(std::span<const uint8_t, 16>(key.data(), 16), iv);
        inPieces(decryptor);
    }));
    report("AES-256-CBC, separate buffers", size, bestSeconds(runs, refill, [&] {
        Aes256CbcDecryptor decryptor(key, iv);
        std::vector<uint8_t> out(pieceSize);
        for (size_t offset = 0; offset < size; offset += pieceSize)
            decryptor.decrypt(
                std::span<const uint8_t>(original.data() + offset, std::min(pieceSize, size - offset)), out);
        sink = out[0];
    }));
    size_t smaller = std::min<size_t>(size, 64 << 20);
    report("RAR 2.x cipher decrypt", smaller, bestSeconds(runs, refill, [&] {
        Rar20Decryptor decryptor("password");
        for (size_t offset = 0; offset < smaller; offset += pieceSize)
            decryptor.decrypt(std::span<uint8_t>(data.data() + offset, std::min(pieceSize, smaller - offset)));
        sink = data[0];
    }));
    report("BLAKE2sp (libb2)", size,
        bestSeconds(
            runs, [] {},
            [&] {
                Blake2sp hash;
                for (size_t offset = 0; offset < size; offset += pieceSize)
                    hash.update(std::span<const uint8_t>(original.data() + offset, std::min(pieceSize, size - offset)));
                sink = hash.finish()[0];
            }));

    const std::array<uint8_t, 16> salt16{9, 8, 7, 6, 5, 4, 3, 2, 1};
    double rar5 = bestSeconds(
        runs, [] {}, [&] { sink = deriveRar5Keys("password", salt16, 15)->aesKey[0]; });
    std::printf("\n%-34s %9.1f ms  (2^15 + 32 HMAC-SHA256 iterations)\n", "RAR 5 key derivation", rar5 * 1e3);
    const std::array<uint8_t, 8> salt8{9, 8, 7, 6, 5, 4, 3, 2};
    double rar3 = bestSeconds(
        runs, [] {}, [&] { sink = deriveRar3Key("password", salt8).key[0]; });
    std::printf("%-34s %9.1f ms  (2^18 SHA-1 rounds, 8-character password)\n", "RAR 3 key derivation", rar3 * 1e3);
    return 0;
}
