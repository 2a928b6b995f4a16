// The volumes of one archive: their names in both numbering schemes, the volume callback that
// announces each next volume or asks for a missing one, and where each volume's RAR data starts.
#pragma once

#include "unrar/input/InputFile.h"
#include "unrar/unrar.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace unrar {

struct VolumeLocation {
    std::string path;
    uint64_t start = 0; // where the signature begins (past a self-extractor's stub)
};

class VolumeSet {
public:
    explicit VolumeSet(const std::string& firstVolume);

    // Called as the library's CHANGEVOLPROC is: the name in a buffer of 2048 bytes, which the
    // callback may overwrite with another name when asked; -1 stops.
    using Callback = std::function<int(char* name, int mode)>;
    void setCallback(Callback callback) { volumeCallback_ = std::move(callback); }
    void setNaming(bool newNaming) { partNaming_ = newNaming; }

    const VolumeLocation& location(size_t index) const { return volumes_.at(index); }
    size_t openedCount() const { return volumes_.size(); }
    // The volumes opened so far, then those that follow them on disk: what a streaming engine
    // needs to see the whole set without the volume callback being called twice.
    std::vector<VolumeLocation> foreseeableVolumes() const;
    void setStart(size_t index, uint64_t start) { volumes_.at(index).start = start; }

    // Finds, announces and opens the volume after the last one; throws ERAR_EOPEN when it is
    // missing and the callback does not supply it, or when the callback answers -1.
    const VolumeLocation& openNext();

    // The name that follows `name` in the set.
    static std::string nextVolumeName(const std::string& name, bool partNaming);

private:
    std::vector<VolumeLocation> volumes_;
    Callback volumeCallback_;
    bool partNaming_ = false;
};

} // namespace unrar
