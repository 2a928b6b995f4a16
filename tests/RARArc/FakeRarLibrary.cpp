/*
 * Plays back the archive scripted in `archive` and checks on the way that the caller keeps to the
 * library's order of calls. An open sets the cursor to the first file and drops the callbacks and
 * the password. readHeader then selects the file at the cursor, and processFile uses that
 * selection up: it checks the password, announces volume changes, hands over data through the
 * registered callbacks and returns the scripted code. The calls append to the shared log, so their
 * order can be compared with the events raised in between.
 */
#include "tests/RARArc/FakeRarLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

std::string textOrNone(const char* text)
{
    return text == nullptr ? "none" : text;
}

} // namespace

// The checks are EXPECTs, so a misplaced call marks the test as failed but still gets its scripted
// answer.
void FakeRarLibrary::checkOpen(RARHANDLE Handle, const char* call)
{
    EXPECT_TRUE(open_) << call << " on an archive that is not open";
    EXPECT_EQ(Handle, handle()) << call << " with a handle the open did not return";
}

RARHANDLE FakeRarLibrary::openArchive(RAROpenArchiveData& Data)
{
    log_.push_back("open " + textOrNone(Data.ArcName));
    EXPECT_FALSE(open_) << "open while an archive is open";
    EXPECT_EQ(Data.OpenMode, unsigned(RAR_OM_EXTRACT));
    EXPECT_NE(Data.CmtBuf, nullptr);
    EXPECT_EQ(Data.CmtBufSize, 65535u);
    Data.OpenResult = archive.openResult;
    Data.CmtState = archive.commentState;
    Data.CmtSize = 0;
    if (!archive.comment.empty() && Data.CmtBuf != nullptr) {
        const size_t size = std::min<size_t>(archive.comment.size(), Data.CmtBufSize);
        std::memcpy(Data.CmtBuf, archive.comment.data(), size);
        Data.CmtBuf[size] = '\0';
        Data.CmtSize = static_cast<unsigned>(size + 1); // the library counts the NUL
    }
    // A second open must start like a first one: files from the beginning, no callbacks and no
    // password. A caller that opens anew therefore has to register and set all of it again.
    nextFile_ = 0;
    current_ = nullptr;
    volumeCallback_ = nullptr;
    dataCallback_ = nullptr;
    passwordSet_.clear();
    // Without a handle the archive counts as not open, so a later close fails the test. With one,
    // open_ becomes true and the caller still has to close it, or the next open fails the test.
    if (archive.openResult != 0 && !archive.handleOnFailure)
        return nullptr;
    open_ = true;
    return handle();
}

unsigned FakeRarLibrary::askHeaderPassword(const RAROpenArchiveDataEx& Data)
{
    if (archive.headerPassword.empty())
        return 0;
    ++headerPasswordRequests;
    if (Data.Callback == nullptr)
        return ERAR_MISSING_PASSWORD;
    std::string buffer(128, '\0');
    // Any answer but 1 means that no password was given and ends as 22, whatever the buffer holds.
    if (Data.Callback(UCM_NEEDPASSWORD, Data.UserData, reinterpret_cast<LPARAM>(buffer.data()), 128) != 1)
        return ERAR_MISSING_PASSWORD;
    log_.push_back("headers password " + std::string(buffer.c_str()));
    return buffer.c_str() == archive.headerPassword ? 0 : ERAR_BAD_PASSWORD;
}

RARHANDLE FakeRarLibrary::openArchiveEx(RAROpenArchiveDataEx& Data)
{
    ++extendedOpens;
    // Both opens share the plain one, which gives them the same log line, checks and reset. The
    // results are copied back by hand because the two structures differ.
    RAROpenArchiveData plain{Data.ArcName, Data.OpenMode, 0, Data.CmtBuf, Data.CmtBufSize, 0, 0};
    RARHANDLE opened = openArchive(plain);
    Data.OpenResult = plain.OpenResult;
    Data.CmtSize = plain.CmtSize;
    Data.CmtState = plain.CmtState;
    if (opened == nullptr || plain.OpenResult != 0)
        return opened;
    // The headers are read within the open, so their password is asked for there.
    Data.OpenResult = askHeaderPassword(Data);
    if (Data.OpenResult == 0)
        return opened;
    // The plain open has already filled in the comment, but an archive whose headers stay closed
    // has none to show.
    Data.CmtSize = 0;
    Data.CmtState = 0;
    if (archive.handleOnFailure)
        return opened;
    // Undoes the open, since the caller gets no handle to close. A retry would otherwise fail the
    // check for an archive that is already open.
    open_ = false;
    return nullptr;
}

int FakeRarLibrary::closeArchive(RARHANDLE Handle)
{
    log_.push_back("close");
    checkOpen(Handle, "close");
    open_ = false;
    return 0;
}

int FakeRarLibrary::readHeader(RARHANDLE Handle, RARHeaderData& Header)
{
    checkOpen(Handle, "readHeader");
    EXPECT_NE(Header.CmtBuf, nullptr);
    EXPECT_EQ(Header.CmtBufSize, 65535u);
    // Cleared before the end is tested, so that processFile after the end code fails the test
    // instead of unpacking the last file twice.
    current_ = nullptr;
    if (nextFile_ == archive.files.size()) {
        log_.push_back("readHeader " + std::to_string(archive.endCode));
        return archive.endCode;
    }
    current_ = &archive.files[nextFile_++];
    log_.push_back("readHeader " + current_->name);
    // The comment buffer belongs to the caller, so its address and size are kept across the
    // blanking of the whole header.
    char* const commentBuffer = Header.CmtBuf;
    const unsigned commentBufferSize = Header.CmtBufSize;
    Header = RARHeaderData{};
    Header.CmtBuf = commentBuffer;
    Header.CmtBufSize = commentBufferSize;
    std::memcpy(Header.FileName, current_->name.data(), std::min(current_->name.size(), sizeof Header.FileName));
    Header.Flags = current_->flags;
    Header.UnpSize = current_->unpackedSize;
    return 0;
}

// The answers are only recorded: a 0 does not stop the unpacking here, and neither does an answer
// to handOverData.
void FakeRarLibrary::announceVolumes(const FakeFile& file)
{
    for (const auto& [name, mode] : file.volumeChanges) {
        if (volumeCallback_ == nullptr)
            continue;
        std::string volume = name;
        volume.resize(260); // room for the new name the handler may write on RAR_VOL_ASK
        volumeAnswers.push_back(volumeCallback_(volume.data(), mode));
        volumeNamesAfterAnswer.emplace_back(volume.c_str());
    }
}

void FakeRarLibrary::handOverData(const FakeFile& file)
{
    if (dataCallback_ == nullptr)
        return;
    for (int64_t round = 0; round < file.repeatBlocks; ++round) {
        for (const std::string& block : file.blocks) {
            auto* address = reinterpret_cast<unsigned char*>(const_cast<char*>(block.data()));
            if (beforeBlock)
                beforeBlock();
            dataAnswers.push_back(dataCallback_(address, static_cast<int>(block.size())));
        }
    }
}

int FakeRarLibrary::processFile(RARHANDLE Handle, int Operation, char* DestPath, char* DestName)
{
    checkOpen(Handle, "processFile");
    EXPECT_EQ(DestName, nullptr);
    if (current_ == nullptr) {
        ADD_FAILURE() << "processFile without a header read";
        return ERAR_BAD_ARCHIVE;
    }
    // Taking the selection away allows one processFile per header; a second one fails the test.
    const FakeFile& file = *std::exchange(current_, nullptr);
    failureCause_ = 0;
    const std::string operation = Operation == RAR_SKIP ? "skip " : Operation == RAR_EXTRACT ? "extract " : "test ";
    log_.push_back(operation + file.name + " to " + textOrNone(DestPath));
    // Skipping returns before the password check and the callbacks, so an encrypted file can be
    // skipped without a password.
    if (Operation == RAR_SKIP)
        return file.skipCode;
    if (const int code = passwordCode(file); code != 0) {
        failureCause_ = file.failureCause;
        return code;
    }
    announceVolumes(file);
    handOverData(file);
    if (file.extractCode != 0)
        failureCause_ = file.failureCause;
    return file.extractCode;
}

int FakeRarLibrary::failureCause(RARHANDLE Handle)
{
    checkOpen(Handle, "failureCause");
    return failureCause_;
}

// The password set last holds for all later files until the next open. An empty one counts as not
// set and gives 22.
int FakeRarLibrary::passwordCode(const FakeFile& file) const
{
    if (file.password.empty() || passwordSet_ == file.password)
        return 0;
    return passwordSet_.empty() ? ERAR_MISSING_PASSWORD : file.wrongCode;
}

void FakeRarLibrary::setChangeVolProc(RARHANDLE Handle, CHANGEVOLPROC Callback)
{
    log_.push_back("setChangeVolProc");
    checkOpen(Handle, "setChangeVolProc");
    volumeCallback_ = Callback;
}

void FakeRarLibrary::setProcessDataProc(RARHANDLE Handle, PROCESSDATAPROC Callback)
{
    log_.push_back("setProcessDataProc");
    checkOpen(Handle, "setProcessDataProc");
    dataCallback_ = Callback;
}

void FakeRarLibrary::setPassword(RARHANDLE Handle, char* Password)
{
    log_.push_back("setPassword " + textOrNone(Password));
    checkOpen(Handle, "setPassword");
    passwordSet_ = textOrNone(Password);
}
