/*
 * Walks the headers with a HeaderWalker that survives between calls, so requests in rising order
 * continue from where the last one stopped. An entry taken with next() is held unfinished in
 * walked_ while hasWalked_ is true, and finish() must run on it before the next one is read.
 */
#include "unrar/headers/SecondWalk.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <utility>

namespace unrar {

SecondWalk::SecondWalk(VolumeSet& volumeSet, HeaderWalker::PasswordSource passwordSource)
    : volumes_(volumeSet), password_(std::move(passwordSource))
{
}

std::vector<ArchiveEntry> SecondWalk::filesBefore(
    const ArchiveEntry& entry, size_t fromOrdinal, const std::function<bool(const ArchiveEntry&)>& wanted)
{
    // A walk with no entry in hand was broken off by a failure in an earlier call, so its position
    // cannot be relied on.
    if (walk_ && (!hasWalked_ || walked_.ordinal > fromOrdinal))
        walk_.reset();
    if (!walk_) {
        walk_.emplace(volumes_, password_);
        hasWalked_ = false;
    }
    std::vector<ArchiveEntry> found;
    for (;;) {
        if (!hasWalked_ && walk_->next(walked_) != ERAR_SUCCESS)
            fail(ERAR_BAD_DATA, entry.name, "walking the headers again: the file is not found");
        hasWalked_ = true;
        // A part continued from a volume before the first shares its number with the next file.
        if (!walked_.splitBefore && walked_.ordinal >= entry.ordinal)
            break;
        walk_->finish(walked_);
        hasWalked_ = false;
        if (walked_.ordinal >= fromOrdinal && wanted(walked_))
            found.push_back(walked_);
    }
    // An equal number is not enough: volume and offset must match too.
    if (walked_.ordinal != entry.ordinal || walked_.volumeIndex != entry.volumeIndex
        || walked_.headerOffset != entry.headerOffset)
        fail(ERAR_BAD_DATA, entry.name, "walking the headers again: another file stands in its place");
    return found;
}

} // namespace unrar
