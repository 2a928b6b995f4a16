#pragma once
// Copying one archive out of the container into a file of its own.

#include "container/EntryTable.h"
#include "platform/InOutError.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class TProgressBar;

inline constexpr int copyBlockSize = 2048;

// Raised when the container itself cannot be opened; nothing has been created then.
class ContainerOpenError : public EInOutError {
public:
    using EInOutError::EInOutError;
};

// Where the copy reports its progress: first the number of blocks, then after
// each block the number copied so far.
struct CopyProgress {
    std::function<void(int32_t blocks)> begin;
    std::function<void(int32_t copied)> advance;
};

// Copies exactly entry.size bytes from entry.start of the container into the
// file at the entry's stored name, counted in 2048-byte blocks and a last
// shorter one, moved in steps of 128 blocks.
// The copy is written beside its destination under a temporary name and takes
// the destination's name only when complete; on any failure an existing file
// there is left as it was. A destination that is the container itself, under
// whatever name, is refused before anything is written.
void copyEntryOut(const std::string& containerPath, const rar_record& entry, const CopyProgress& progress);

// Whether the copy may have the system copy the bytes file to file (on by default; used where the
// entry starts on a page boundary). Off, every step passes through the program, as where the
// system has no such copy; tests use it to reach that path.
void allowKernelCopies(bool allowed);

// The completion text: the stored name through its first ".rar" (or its first
// four characters when it has none), then "succesfully extracted!".
std::string completionText(const std::string& storedName);

// The "Extract" command for entry k: copies it out of the container named
// containerName, moving the bar, and reports completion. When the container
// cannot be opened it says "Yeah screw you too!" and ends the program with
// exit code 1.
void WriteRarFile(int32_t k, const QString& containerName, TProgressBar& bar);
