// The UnRAR library's C interface, as far as Molbrin uses it.
//
// These are Molbrin's own declarations of the library's published API: the
// function names, the two records and the result codes keep the library's
// published names and numbers, so code written against that API reads the
// same here. Behind them is Molbrin's own layer (unrar/), which does
// the decoding through libarchive and libunarr.
#ifndef MOLBRIN_UNRAR_H
#define MOLBRIN_UNRAR_H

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

typedef int (*CHANGEVOLPROC)(char* ArcName, int Mode);
typedef int (*PROCESSDATAPROC)(unsigned char* Addr, int Size);

RARHANDLE RAROpenArchive(struct RAROpenArchiveData* ArchiveData);
int RARCloseArchive(RARHANDLE hArcData);
int RARReadHeader(RARHANDLE hArcData, struct RARHeaderData* HeaderData);
int RARProcessFile(RARHANDLE hArcData, int Operation, char* DestPath, char* DestName);
void RARSetChangeVolProc(RARHANDLE hArcData, CHANGEVOLPROC ChangeVolProc);
void RARSetProcessDataProc(RARHANDLE hArcData, PROCESSDATAPROC ProcessDataProc);
void RARSetPassword(RARHANDLE hArcData, char* Password);

#ifdef __cplusplus
}
#endif

#endif
