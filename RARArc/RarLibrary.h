// The one way TRAR reaches the UnRAR library.
//
// Each function is one call of the library's C interface, with the same
// arguments and results. TRAR uses systemRarLibrary() unless it is handed
// another RarLibrary, which lets tests run it against a scripted library.
#pragma once

#include "unrar/unrar.h"

class RarLibrary {
public:
    virtual ~RarLibrary() = default;

    // RAROpenArchive. Reads ArcName, OpenMode, CmtBuf and CmtBufSize; sets
    // OpenResult (0 when open), CmtSize and CmtState (1 when the whole
    // comment stands in CmtBuf). The handle may be null when the open fails.
    virtual RARHANDLE openArchive(RAROpenArchiveData& Data) = 0;

    // RAROpenArchiveEx: as openArchive, and Callback (when set) is asked
    // with UCM_NEEDPASSWORD while the open reads encrypted headers; it also
    // receives the volume and data messages that no setChangeVolProc or
    // setProcessDataProc has taken over. Sets Flags too.
    virtual RARHANDLE openArchiveEx(RAROpenArchiveDataEx& Data) = 0;

    // RARCloseArchive. The handle is not used afterwards.
    virtual int closeArchive(RARHANDLE Handle) = 0;

    // RARReadHeader. 0 with Header filled for the next file, 10 at the end
    // of the archive, another code (12 for a broken header) on failure.
    virtual int readHeader(RARHANDLE Handle, RARHeaderData& Header) = 0;

    // RARProcessFile on the file of the last header read. Operation is
    // RAR_SKIP, RAR_TEST or RAR_EXTRACT; DestPath and DestName may be null.
    // Calls the registered data callback for each unpacked block before it
    // returns. 0 on success, otherwise an error code (12, 16, ...).
    virtual int processFile(RARHANDLE Handle, int Operation, char* DestPath, char* DestName) = 0;

    // RARSetChangeVolProc: the callback is called within later calls on
    // Handle when the next volume is needed or has been opened.
    virtual void setChangeVolProc(RARHANDLE Handle, CHANGEVOLPROC Callback) = 0;

    // RARSetProcessDataProc: the callback is called within processFile for
    // each block of unpacked data.
    virtual void setProcessDataProc(RARHANDLE Handle, PROCESSDATAPROC Callback) = 0;

    // RARSetPassword: Password (NUL-terminated) serves for the files that
    // follow.
    virtual void setPassword(RARHANDLE Handle, char* Password) = 0;

    // RARGetFailureCause: a RAR_CAUSE_* for why the last readHeader or
    // processFile on Handle failed; RAR_CAUSE_NONE when the library says no
    // more than the code.
    virtual int failureCause(RARHANDLE) { return RAR_CAUSE_NONE; }
};

// The library linked into the program (Molbrin's own layer, molbrin_unrar).
RarLibrary& systemRarLibrary();
