// A scripted stand-in for the UnRAR library.
//
// The script lists the archive's files with their names, flags, data blocks
// and the codes that skipping or unpacking each returns. Like the real
// library, processFile hands the data blocks to the registered data callback
// and announces scripted volume changes through the volume callback before it
// returns. Every call is written to a log that the tests' event handlers
// share, so one list shows library calls and events in the order they came.
// Both opens log the same line; extendedOpens counts the extended ones.
// Calls that break the library's contract fail the running test.
#pragma once

#include "RARArc/RarLibrary.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct FakeFile {
    std::string name; // copied into FileName; 260 bytes leave no room for a NUL
    unsigned flags = 0;
    unsigned unpackedSize = 0;
    std::vector<std::string> blocks;
    int64_t repeatBlocks = 1; // the blocks are handed over this many times (for huge files)
    std::vector<std::pair<std::string, int>> volumeChanges; // name and mode, before the data
    int skipCode = 0;
    int extractCode = 0;
    std::string password; // when set, unpacking needs it: none gives 22, another text wrongCode
    int wrongCode = 24;
    int failureCause = 0; // what failureCause says after the file failed
};

struct FakeArchive {
    unsigned openResult = 0;
    bool handleOnFailure = false; // whether a failed open still returns a handle
    std::string comment;
    unsigned commentState = 0;
    std::vector<FakeFile> files;
    int endCode = 10;           // what readHeader returns after the last file
    std::string headerPassword; // when set, the extended open asks for it: none gives 22, another 24
};

class FakeRarLibrary final : public RarLibrary {
public:
    explicit FakeRarLibrary(std::vector<std::string>& log) : log_(log) { }

    FakeArchive archive;
    std::vector<int> volumeAnswers;
    std::vector<std::string> volumeNamesAfterAnswer; // what the buffer held once the handler returned
    std::vector<int> dataAnswers;
    // Runs before each data block is handed over, where unpacking it would take its time: a test
    // moves its clock here.
    std::function<void()> beforeBlock;

    int extendedOpens = 0;
    int headerPasswordRequests = 0;

    RARHANDLE openArchive(RAROpenArchiveData& Data) override;
    RARHANDLE openArchiveEx(RAROpenArchiveDataEx& Data) override;
    int closeArchive(RARHANDLE Handle) override;
    int readHeader(RARHANDLE Handle, RARHeaderData& Header) override;
    int processFile(RARHANDLE Handle, int Operation, char* DestPath, char* DestName) override;
    void setChangeVolProc(RARHANDLE Handle, CHANGEVOLPROC Callback) override;
    void setProcessDataProc(RARHANDLE Handle, PROCESSDATAPROC Callback) override;
    void setPassword(RARHANDLE Handle, char* Password) override;
    int failureCause(RARHANDLE Handle) override;

private:
    RARHANDLE handle() { return this; }
    void checkOpen(RARHANDLE Handle, const char* call);
    void announceVolumes(const FakeFile& file);
    void handOverData(const FakeFile& file);
    unsigned askHeaderPassword(const RAROpenArchiveDataEx& Data);
    int passwordCode(const FakeFile& file) const;

    std::vector<std::string>& log_;
    bool open_ = false;
    size_t nextFile_ = 0;
    const FakeFile* current_ = nullptr;
    CHANGEVOLPROC volumeCallback_ = nullptr;
    PROCESSDATAPROC dataCallback_ = nullptr;
    std::string passwordSet_;
    int failureCause_ = 0;
};
