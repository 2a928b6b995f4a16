/*
 * Derives each volume's name from the one before it and keeps the list of those reached so far.
 * openNext() checks that the name exists, lets the callback replace a missing one, and appends the
 * result, which becomes the base for the following name. No file is held open here.
 */
#include "unrar/input/VolumeSet.h"

#include "unrar/LayerFailure.h"

#include <cctype>
#include <cstring>

namespace unrar {
namespace {

constexpr size_t callbackNameSize = 2048;
constexpr int maximumAsks = 8;

bool endsWithRar(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".rar";
}

// name.part1.rar -> name.part2.rar: the last run of digits before the extension counts up.
std::string nextPartName(const std::string& name)
{
    // The name must have at least four characters, which the caller ensures by testing for ".rar"
    // first.
    size_t end = name.size() - 4;
    size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1])))
        --begin;
    // Without digits right before the extension there is nothing to count, and the empty result
    // sends the caller to the old scheme.
    if (begin == end)
        return {};
    std::string digits = name.substr(begin, end - begin);
    size_t i = digits.size();
    // Adds one from the right, turning each 9 into 0 and carrying on. Leading zeros keep their
    // width: 09 becomes 10, while 99 becomes 00 and then gains a digit, 100.
    while (i > 0) {
        --i;
        if (digits[i] != '9') {
            ++digits[i];
            break;
        }
        digits[i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
    }
    return name.substr(0, begin) + digits + name.substr(end);
}

// name.rar -> name.r00 -> name.r01 ... name.r99 -> name.s00.
std::string nextOldName(const std::string& name)
{
    size_t dot = name.find_last_of('.');
    size_t slash = name.find_last_of("/\\");
    // A dot inside a directory name is not the start of an extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + ".r00";
    std::string extension = name.substr(dot + 1);
    if (extension.size() == 3 && std::isdigit(static_cast<unsigned char>(extension[1]))
        && std::isdigit(static_cast<unsigned char>(extension[2]))) {
        // For r99 the sum is 100, so the number returns to 0 and the letter moves on, giving s00.
        int number = (extension[1] - '0') * 10 + (extension[2] - '0') + 1;
        char letter = extension[0];
        if (number == 100) {
            number = 0;
            ++letter;
        }
        std::string next = name.substr(0, dot + 1);
        next += letter;
        next += static_cast<char>('0' + number / 10);
        next += static_cast<char>('0' + number % 10);
        return next;
    }
    // The new extension follows the case of the old one's first letter: RAR leads to R00.
    bool upper = !extension.empty() && std::isupper(static_cast<unsigned char>(extension[0]));
    return name.substr(0, dot + 1) + (upper ? "R00" : "r00");
}

} // namespace

VolumeSet::VolumeSet(const std::string& firstVolume)
{
    volumes_.push_back({firstVolume, 0});
}

std::string VolumeSet::nextVolumeName(const std::string& name, bool partNaming)
{
    if (partNaming && endsWithRar(name)) {
        std::string next = nextPartName(name);
        if (!next.empty())
            return next;
    }
    return nextOldName(name);
}

std::vector<VolumeLocation> VolumeSet::foreseeableVolumes() const
{
    std::vector<VolumeLocation> result = volumes_;
    std::string name = volumes_.back().path;
    // Stops at the first name missing on disk. The names added here have start 0 and are not
    // recorded in volumes_.
    for (;;) {
        name = nextVolumeName(name, partNaming_);
        if (!InputFile::exists(name))
            break;
        result.push_back({name, 0});
    }
    return result;
}

const VolumeLocation& VolumeSet::openNext()
{
    std::string name = nextVolumeName(volumes_.back().path, partNaming_);
    char buffer[callbackNameSize];
    auto toBuffer = [&buffer](const std::string& text) {
        std::strncpy(buffer, text.c_str(), sizeof buffer - 1);
        // strncpy writes no terminator when the text fills the space, so a long name is cut and
        // ended here.
        buffer[sizeof buffer - 1] = '\0';
    };
    int asks = 0;
    while (!InputFile::exists(name)) {
        // The callback is asked at most eight times; a name still missing after the eighth answer
        // fails.
        if (volumeCallback_ == nullptr || asks++ == maximumAsks)
            fail(ERAR_EOPEN, name, "opening the next volume: it is missing");
        toBuffer(name);
        if (volumeCallback_(buffer, RAR_VOL_ASK) == -1)
            fail(ERAR_EOPEN, name, "opening the next volume: the volume callback gave up");
        name = buffer;
    }
    // A volume the callback was asked about is not announced to it again.
    if (asks == 0 && volumeCallback_ != nullptr) {
        toBuffer(name);
        if (volumeCallback_(buffer, RAR_VOL_NOTIFY) == -1)
            fail(ERAR_EOPEN, name, "opening the next volume: the volume callback stopped");
    }
    // The start stays 0 until setStart() is called. The returned reference is valid only until the
    // list grows again.
    volumes_.push_back({name, 0});
    return volumes_.back();
}

} // namespace unrar
