// A walk of an archive's headers of its own, beside the session's, for the engines that must
// decode the files of a solid run that the caller passed over. It only moves forwards, as the
// session's walk does, so the headers are read once more at most; asked for files behind it, it
// starts again from the first volume.
#pragma once

#include "unrar/headers/ArchiveEntry.h"
#include "unrar/headers/HeaderWalker.h"
#include "unrar/input/VolumeSet.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace unrar {

class SecondWalk {
public:
    SecondWalk(VolumeSet& volumes, HeaderWalker::PasswordSource password);

    // The files from `fromOrdinal` up to `entry`, without it, that `wanted` picks, in order. The walk
    // then stands at `entry`; ERAR_BAD_DATA when it finds another file there, or none.
    std::vector<ArchiveEntry> filesBefore(
        const ArchiveEntry& entry, size_t fromOrdinal, const std::function<bool(const ArchiveEntry&)>& wanted);
    // The next call starts from the first volume again.
    void restart() { walk_.reset(); }

private:
    VolumeSet& volumes_;
    HeaderWalker::PasswordSource password_;
    std::optional<HeaderWalker> walk_;
    ArchiveEntry walked_; // the entry the walk stands at, once `hasWalked_`
    bool hasWalked_ = false;
};

} // namespace unrar
