#include "unrar/output/SafeNames.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <cctype>

namespace unrar {
namespace {

std::vector<std::string> splitPath(const std::string& path, bool backslashToo)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || (backslashToo && c == '\\')) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

bool hasDriveLetter(const std::string& path)
{
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

} // namespace

std::vector<std::string> checkedNameParts(const std::string& name)
{
    // The system calls see a name only up to its first NUL: "..\0x" would pass every check below
    // as a whole and reach the system as "..".
    if (name.find('\0') != std::string::npos)
        fail(ERAR_ECREATE, name, "checking the name: it holds a NUL byte, which no file system takes");
    if (name.empty() || name[0] == '/' || name[0] == '\\' || hasDriveLetter(name))
        fail(ERAR_ECREATE, name, "checking the name: absolute names are refused");
    std::vector<std::string> parts;
    for (const std::string& part : splitPath(name, false)) {
        // A backslash is an ordinary character in POSIX names but a separator on Windows: a ".." between
        // backslashes is refused everywhere, so that no system reads the name as a climb.
        for (const std::string& piece : splitPath(part, true))
            if (piece == "..")
                fail(ERAR_ECREATE, name, "checking the name: a \"..\" part would leave the destination");
        if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    if (parts.empty())
        fail(ERAR_ECREATE, name, "checking the name: nothing is left of it");
    return parts;
}

bool linkTargetStaysInside(const std::vector<std::string>& linkParts, const std::string& target, bool windowsLink)
{
    // As with names, the system would read the target only up to a NUL.
    if (target.find('\0') != std::string::npos)
        return false;
    if (target.empty() || target[0] == '/' || target[0] == '\\' || hasDriveLetter(target))
        return false;
    size_t climbs = 0;
    bool descended = false;
    for (const std::string& part : splitPath(target, windowsLink)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (descended)
                return false;
            ++climbs;
        } else {
            if (part.find(':') != std::string::npos && windowsLink)
                return false;
            descended = true;
        }
    }
    size_t depthOfFolder = linkParts.empty() ? 0 : linkParts.size() - 1;
    return climbs <= depthOfFolder;
}

unsigned defaultPermissions(bool directory, bool readOnly)
{
    unsigned base = directory ? 0777 : 0666;
    return readOnly ? (base & ~0222u) : base;
}

} // namespace unrar
