// The UnRAR library's C interface, as far as Molbrin uses it.
//
// These are Molbrin's own declarations of the library's published API: the
// function names, the two records and the result codes keep the library's
// published names and numbers, so code written against that API reads the
// same here. Behind them is Molbrin's own layer (unrar/), which decodes
// RAR 1.5 to 4.x data itself and RAR 5 data through libarchive.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifdef _WIN32
#include <basetsd.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Result codes.
#define ERAR_SUCCESS 0
#define ERAR_END_ARCHIVE 10
#define ERAR_NO_MEMORY 11
#define ERAR_BAD_DATA 12
#define ERAR_BAD_ARCHIVE 13
#define ERAR_UNKNOWN_FORMAT 14
#define ERAR_EOPEN 15
#define ERAR_ECREATE 16
#define ERAR_ECLOSE 17
#define ERAR_EREAD 18
#define ERAR_EWRITE 19
#define ERAR_SMALL_BUF 20
#define ERAR_UNKNOWN 21
#define ERAR_MISSING_PASSWORD 22
#define ERAR_EREFERENCE 23
#define ERAR_BAD_PASSWORD 24

// RAROpenArchiveData.OpenMode
#define RAR_OM_LIST 0
#define RAR_OM_EXTRACT 1

// RARProcessFile operations
#define RAR_SKIP 0
#define RAR_TEST 1
#define RAR_EXTRACT 2

// Volume callback modes
#define RAR_VOL_ASK 0
#define RAR_VOL_NOTIFY 1

// Messages to an UNRARCALLBACK
#define UCM_CHANGEVOLUME 0
#define UCM_PROCESSDATA 1
#define UCM_NEEDPASSWORD 2

// RAROpenArchiveDataEx.Flags bits, set by the open
#define ROADF_VOLUME 0x0001
#define ROADF_COMMENT 0x0002
#define ROADF_LOCK 0x0004
#define ROADF_SOLID 0x0008
#define ROADF_NEWNUMBERING 0x0010
#define ROADF_ENCHEADERS 0x0080
#define ROADF_FIRSTVOLUME 0x0100

// RARHeaderData.Flags bits
#define RHDF_SPLITBEFORE 0x01
#define RHDF_SPLITAFTER 0x02
#define RHDF_ENCRYPTED 0x04
#define RHDF_COMMENT 0x08
#define RHDF_SOLID 0x10
#define RHDF_DIRECTORY 0xE0

typedef void* RARHANDLE;

struct RARHeaderData {
    char ArcName[260];
    char FileName[260];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int UnpSize;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

struct RAROpenArchiveData {
    char* ArcName;
    unsigned int OpenMode;
    unsigned int OpenResult;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

// The callback's pointer-sized argument, as Windows names it.
#ifdef _WIN32
typedef LONG_PTR LPARAM;
#else
typedef intptr_t LPARAM;
#endif

// One callback for every message: UCM_CHANGEVOLUME (P1 the volume name, a buffer of 2048 bytes;
// P2 RAR_VOL_ASK or RAR_VOL_NOTIFY), UCM_PROCESSDATA (P1 the address, P2 the size of a block of
// unpacked data) and UCM_NEEDPASSWORD (P1 a buffer for the password, P2 its size: write the
// password NUL-terminated and answer 1, or answer -1 to give none). -1 stops the operation.
typedef int (*UNRARCALLBACK)(unsigned int msg, LPARAM UserData, LPARAM P1, LPARAM P2);

struct RAROpenArchiveDataEx {
    char* ArcName;
    wchar_t* ArcNameW; // not read: names are 8-bit text here
    unsigned int OpenMode;
    unsigned int OpenResult;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int Flags; // ROADF_*
    UNRARCALLBACK Callback;
    LPARAM UserData;
    unsigned int OpFlags;
    wchar_t* CmtBufW;
    unsigned int Reserved[25];
};

typedef int (*CHANGEVOLPROC)(char* ArcName, int Mode);
typedef int (*PROCESSDATAPROC)(unsigned char* Addr, int Size);

RARHANDLE RAROpenArchive(struct RAROpenArchiveData* ArchiveData);
// As RAROpenArchive, and the callback (when set) is asked for a password already while the
// headers are read, and serves the whole session as RARSetCallback's does.
RARHANDLE RAROpenArchiveEx(struct RAROpenArchiveDataEx* ArchiveData);
int RARCloseArchive(RARHANDLE hArcData);
int RARReadHeader(RARHANDLE hArcData, struct RARHeaderData* HeaderData);
int RARProcessFile(RARHANDLE hArcData, int Operation, char* DestPath, char* DestName);
void RARSetChangeVolProc(RARHANDLE hArcData, CHANGEVOLPROC ChangeVolProc);
void RARSetProcessDataProc(RARHANDLE hArcData, PROCESSDATAPROC ProcessDataProc);
void RARSetPassword(RARHANDLE hArcData, char* Password);
// Routes volume changes, unpacked data and password requests to Callback, with UserData; a later
// RARSetChangeVolProc or RARSetProcessDataProc takes over its own message again.
void RARSetCallback(RARHANDLE hArcData, UNRARCALLBACK Callback, LPARAM UserData);

// Not in the vendor's library: why the last RARReadHeader or RARProcessFile on the handle failed,
// where the system or the archive says more than the code does. RAR_CAUSE_NONE when it says
// nothing more, and after a call that succeeded.
#define RAR_CAUSE_NONE 0
#define RAR_CAUSE_DISK_FULL 1             // no room left on the disk
#define RAR_CAUSE_NO_PERMISSION 2         // the user may not write there
#define RAR_CAUSE_READ_ONLY 3             // the file system is read-only
#define RAR_CAUSE_NOT_A_FOLDER 4          // a file stands where a folder must be
#define RAR_CAUSE_UNVERIFIABLE_PASSWORD 5 // an encrypted file keeps nothing to check a password against
// Added to a cause that concerns the destination folder as a whole rather than the one file.
#define RAR_CAUSE_DESTINATION 0x100
int RARGetFailureCause(RARHANDLE hArcData);

// While a key derivation that may take seconds runs (RAR 5 allows 2^24 iterations), the layer
// calls the data callback (RARSetProcessDataProc's, or UCM_PROCESSDATA) every 15 ms or so with an
// empty block (size 0), from the thread that called RARProcessFile, so that the caller can go on
// with its own work meanwhile. Its answer is not taken: the derivation is not cut short.

#ifdef __cplusplus
}
#endif
