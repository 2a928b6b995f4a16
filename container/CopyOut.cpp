#include "container/CopyOut.h"

#include "platform/BinaryFile.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/ProgressBar.h"
#include "platform/SafeOutputFile.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

BinaryFile openContainer(const std::string& path)
{
    try {
        return BinaryFile::openExisting(path);
    } catch (const EInOutError& error) {
        throw ContainerOpenError(error.ErrorCode(), error.fileName());
    }
}

void refuseContainerAsDestination(BinaryFile& container, const std::string& destination)
{
    os_file::Identity existing;
    if (os_file::identityOf(destination, existing).code == 0 && existing == container.identity())
        throw std::runtime_error("Nothing was copied: the archive's destination \"" + destination
            + "\" is the container \"" + container.name() + "\" itself");
}

// 256 KiB a step, through the program or by the system. Larger steps cost more on Linux 6.18 in
// memory not used since the virtual machine's host took it back: 512 MiB copied in 256 KiB steps
// took 0.33 s, as long as cp, and in 8 MiB steps 0.44 s; a 256 KiB buffer also stays in the
// processor's cache between its read and its write. Writing each step in pieces of 64 KiB, as the
// UnRAR layer does, was slower here (2 GiB: 0.34-0.37 s against 0.32-0.34 s, cp 0.29-0.31 s).
// The bar moves at every 128 blocks.
constexpr int32_t blocksPerStep = 128;
constexpr size_t stepSize = size_t{blocksPerStep} * copyBlockSize;

// The copy starts at offset 0, so the system's file-to-file copy moves whole pages only where the
// entry starts on a page boundary too; shifted by a few bytes it copies every page in two pieces
// and took half as long again as cp (2 GiB at an offset of 48 bytes: 0.62-0.74 s against 0.48 s
// at offset 0, ext4), while reading and writing through one cached buffer took as long as cp.
constexpr int64_t pageSize = 4096;

bool kernelCopies = true;

int32_t blockCount(int32_t size)
{
    return size / copyBlockSize + (size % copyBlockSize != 0 ? 1 : 0);
}

}

void copyEntryOut(const std::string& containerPath, const rar_record& entry, const CopyProgress& progress)
{
    BinaryFile container = openContainer(containerPath);
    const std::string destination = storedNameToPath(entry.name);
    refuseContainerAsDestination(container, destination);
    if (entry.size < 0)
        throw std::runtime_error("Nothing was copied: the entry \"" + destination + "\" has a negative size");

    SafeOutputFile output(destination);
    const int32_t blocks = blockCount(entry.size);
    progress.begin(blocks);
    container.seek(entry.start);

    // The system copies file to file where it can and the pages line up; elsewhere each step
    // passes through the program. Either way the bar counts the blocks copied so far.
    std::vector<char> buffer;
    int32_t remaining = entry.size;
    int32_t copied = 0;
    bool byKernel = kernelCopies && entry.start % pageSize == 0;
    while (copied < blocks) {
        const int32_t stepBlocks = std::min(blocks - copied, blocksPerStep);
        const auto count = static_cast<size_t>(std::min<int64_t>(remaining, int64_t{stepBlocks} * copyBlockSize));
        if (byKernel && !output.file().copyFrom(container, count)) {
            byKernel = false;
            continue;
        }
        if (!byKernel) {
            buffer.resize(std::min(stepSize, static_cast<size_t>(entry.size)));
            container.read(buffer.data(), count);
            output.file().write(buffer.data(), count);
        }
        remaining -= static_cast<int32_t>(count);
        copied += stepBlocks;
        progress.advance(copied);
    }
    output.commit();
    container.close();
}

void allowKernelCopies(bool allowed)
{
    kernelCopies = allowed;
}

std::string completionText(const std::string& storedName)
{
    const auto found = storedName.find(".rar");
    const size_t position = found == std::string::npos ? 0 : found + 1;
    return storedName.substr(0, position + 4) + "succesfully extracted!";
}

void WriteRarFile(int32_t k, const QString& containerName, TProgressBar& bar)
{
    const rar_record& entry = rar_list.at(static_cast<size_t>(k));
    const CopyProgress progress{
        [&bar](int32_t blocks) {
            bar.setMax(blocks);
            bar.setPosition(0);
            bar.showIfDue();
        },
        // The copy lets no window messages run, so the bar is painted from here, at its pace.
        [&bar](int32_t copied) {
            bar.setPosition(copied);
            bar.showIfDue();
        },
    };
    try {
        copyEntryOut(typedTextToPath(containerName), entry, progress);
    } catch (const ContainerOpenError&) {
        ShowMessage("Yeah screw you too!");
        std::exit(1);
    }
    bar.showNow();
    ShowMessage(storedTextForDisplay(completionText(entry.name)));
    bar.setPosition(0);
    bar.showNow();
}
