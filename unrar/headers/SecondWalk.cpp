#include "unrar/headers/SecondWalk.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <utility>

namespace unrar {

SecondWalk::SecondWalk(VolumeSet& volumeSet, HeaderWalker::PasswordSource passwordSource)
    : volumes(volumeSet), password(std::move(passwordSource))
{
}

std::vector<ArchiveEntry> SecondWalk::filesBefore(
    const ArchiveEntry& entry, size_t fromOrdinal, const std::function<bool(const ArchiveEntry&)>& wanted)
{
    if (walk && (!hasWalked || walked.ordinal > fromOrdinal))
        walk.reset();
    if (!walk) {
        walk.emplace(volumes, password);
        hasWalked = false;
    }
    std::vector<ArchiveEntry> found;
    for (;;) {
        if (!hasWalked && walk->next(walked) != ERAR_SUCCESS)
            fail(ERAR_BAD_DATA, entry.name, "walking the headers again: the file is not found");
        hasWalked = true;
        // A part continued from a volume before the first shares its number with the next file.
        if (!walked.splitBefore && walked.ordinal >= entry.ordinal)
            break;
        walk->finish(walked);
        hasWalked = false;
        if (walked.ordinal >= fromOrdinal && wanted(walked))
            found.push_back(walked);
    }
    if (walked.ordinal != entry.ordinal || walked.volumeIndex != entry.volumeIndex
        || walked.headerOffset != entry.headerOffset)
        fail(ERAR_BAD_DATA, entry.name, "walking the headers again: another file stands in its place");
    return found;
}

} // namespace unrar
