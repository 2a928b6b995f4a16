/*
 * Passes each call straight to the linked C function and hands its result back unchanged, keeping
 * no state of its own, so handles and error codes are the caller's to manage.
 */
#include "RARArc/RarLibrary.h"

namespace {

class SystemRarLibrary final : public RarLibrary {
public:
    RARHANDLE openArchive(RAROpenArchiveData& Data) override { return RAROpenArchive(&Data); }
    RARHANDLE openArchiveEx(RAROpenArchiveDataEx& Data) override { return RAROpenArchiveEx(&Data); }
    int closeArchive(RARHANDLE Handle) override { return RARCloseArchive(Handle); }
    int readHeader(RARHANDLE Handle, RARHeaderData& Header) override { return RARReadHeader(Handle, &Header); }
    int processFile(RARHANDLE Handle, int Operation, char* DestPath, char* DestName) override
    {
        return RARProcessFile(Handle, Operation, DestPath, DestName);
    }
    void setChangeVolProc(RARHANDLE Handle, CHANGEVOLPROC Callback) override { RARSetChangeVolProc(Handle, Callback); }
    void setProcessDataProc(RARHANDLE Handle, PROCESSDATAPROC Callback) override
    {
        RARSetProcessDataProc(Handle, Callback);
    }
    void setPassword(RARHANDLE Handle, char* Password) override { RARSetPassword(Handle, Password); }
    // Without this override the base class would answer RAR_CAUSE_NONE, and TRAR would keep asking
    // for a password that the file cannot verify.
    int failureCause(RARHANDLE Handle) override { return RARGetFailureCause(Handle); }
};

} // namespace

RarLibrary& systemRarLibrary()
{
    // Built once, on the first call, so it is ready even for callers that run during static
    // initialization.
    static SystemRarLibrary library;
    return library;
}
