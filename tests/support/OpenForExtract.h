#pragma once
// Opens an archive through the layer's API to extract or test its files, with a comment buffer as
// large as a RAR comment the layer hands out can be, as the benchmarks and fuzz targets that drive
// the layer do. The buffer is one static array: one archive open at a time reads its comment.

#include "unrar/unrar.h"

#include <string>

constexpr unsigned int extractCommentBufferSize = 65536;

// The handle (null when it fails; `open.OpenResult` says why); `open` is filled in for the call.
inline void* openForExtract(const std::string& path, RAROpenArchiveData& open)
{
    static char comment[extractCommentBufferSize];
    open = RAROpenArchiveData{};
    open.ArcName = const_cast<char*>(path.c_str());
    open.OpenMode = RAR_OM_EXTRACT;
    open.CmtBuf = comment;
    open.CmtBufSize = sizeof comment - 1;
    return RAROpenArchive(&open);
}
