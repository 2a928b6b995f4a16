// A process for the tests to kill in the middle of a file: it unpacks ARCHIVE into DESTINATION
// through the C API and, once a MiB of the first file has passed, makes READY and waits to be killed.
//
//   unpack_until_killed ARCHIVE DESTINATION READY [--named]
//
// --named writes files under hidden temporary names, as where the system offers nothing better.
#include "unrar/output/SafeOutput.h"
#include "unrar/unrar.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string ready;
long long seen = 0;

int waitOnceAMiBHasPassed(unsigned char*, int size)
{
    seen += size;
    if (seen >= (1 << 20)) {
        std::ofstream(ready) << "writing\n";
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    ready = argv[3];
    unrar::writeNamedTemporariesOnly(argc > 4 && std::string(argv[4]) == "--named");
    RAROpenArchiveData open{};
    open.ArcName = argv[1];
    open.OpenMode = RAR_OM_EXTRACT;
    RARHANDLE handle = RAROpenArchive(&open);
    if (open.OpenResult != ERAR_SUCCESS)
        return 3;
    RARSetProcessDataProc(handle, waitOnceAMiBHasPassed);
    RARHeaderData header{};
    while (RARReadHeader(handle, &header) == ERAR_SUCCESS)
        RARProcessFile(handle, RAR_EXTRACT, argv[2], nullptr);
    RARCloseArchive(handle);
    std::fprintf(stderr, "unpack_until_killed: the unpack ended before a MiB had passed\n");
    return 4;
}
