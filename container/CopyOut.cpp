#include "container/CopyOut.h"

#include "platform/BinaryFile.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/ProgressBar.h"
#include "platform/SafeOutputFile.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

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

// 256 KiB a step. Larger steps cost more on Linux 6.18 in memory not used since the virtual
// machine's host took it back: 512 MiB copied in 256 KiB steps took 0.33 s, as long as cp, and in
// 8 MiB steps 0.44 s. The bar then moves at every 128 blocks.
constexpr int32_t blocksPerStep = 128;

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

    // The system copies large steps file to file where it can; elsewhere each block passes
    // through the program. Either way the bar counts the blocks copied so far.
    char block[copyBlockSize];
    int32_t remaining = entry.size;
    int32_t copied = 0;
    bool byKernel = kernelCopies;
    while (copied < blocks) {
        const int32_t stepBlocks = byKernel ? std::min(blocks - copied, blocksPerStep) : 1;
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(remaining, int64_t{stepBlocks} * copyBlockSize));
        if (byKernel && !output.file().copyFrom(container, static_cast<size_t>(count))) {
            byKernel = false;
            continue;
        }
        if (!byKernel) {
            container.read(block, static_cast<size_t>(count));
            output.file().write(block, static_cast<size_t>(count));
        }
        remaining -= count;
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
        },
        [&bar](int32_t copied) { bar.setPosition(copied); },
    };
    try {
        copyEntryOut(typedTextToPath(containerName), entry, progress);
    } catch (const ContainerOpenError&) {
        ShowMessage("Yeah screw you too!");
        std::exit(1);
    }
    ShowMessage(storedTextForDisplay(completionText(entry.name)));
    bar.setPosition(0);
}
