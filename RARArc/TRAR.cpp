#include "RARArc/TRAR.h"

#include <memory>
#include <utility>

TRAR* CurrentRAR = nullptr;

namespace {

// One less than TComment's buffer, so the library always has room for the
// closing NUL.
constexpr unsigned int commentBufferSize = sizeof(TComment::Buffer) - 1;
constexpr unsigned int fileNameWidth = sizeof(RARHeaderData::FileName);

template <typename Event, typename... Arguments> void raise(const Event& event, Arguments&&... arguments)
{
    if (!event)
        return;
    // A handler may assign its own event while it runs; call a copy so the
    // running callable stays alive.
    Event handler = event;
    handler(std::forward<Arguments>(arguments)...);
}

QByteArray fileNameOf(const RARHeaderData& header)
{
    return QByteArray(header.FileName, static_cast<qsizetype>(qstrnlen(header.FileName, fileNameWidth)));
}

} // namespace

// What one Extract call holds; none of it outlives the call.
struct TRAR::Run {
    explicit Run(RarLibrary& library) : library(library) { }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // Only reached with the archive still open when a handler throws.
    ~Run() { close(); }

    void close()
    {
        if (handle != nullptr)
            library.closeArchive(std::exchange(handle, nullptr));
    }

    RarLibrary& library;
    RARHANDLE handle = nullptr;
    QByteArray archiveName;
    QByteArray destination;
    char* destinationPath = nullptr;
    QByteArray fileName;
    QByteArray password;
    RAROpenArchiveData open{};
    RARHeaderData header{};
    std::unique_ptr<TComment> comment = std::make_unique<TComment>();
    bool result = true;
};

TRAR::TRAR(QObject* Owner, RarLibrary& Library) : QObject(Owner), library(&Library)
{
}

void TRAR::assignList(TStringList& Target, const TStringList* Source)
{
    if (Source == nullptr)
        Target.Clear();
    else
        Target.Assign(*Source);
}

void TRAR::raiseError(int32_t Code)
{
    raise(onError, this, Code);
}

bool TRAR::Extract()
{
    Run run(*library);
    if (archiveName.isEmpty()) {
        raiseError(ERAR_BAD_ARCHIVE);
        return false;
    }
    CurrentRAR = this;
    openArchive(run);
    if (!targetDir.isEmpty()) {
        run.destination = targetDir;
        run.destinationPath = run.destination.data();
    }
    if (run.open.OpenResult != ERAR_SUCCESS) {
        run.close();
        raiseError(static_cast<int32_t>(run.open.OpenResult));
        return false;
    }
    if (run.open.CmtState == 1)
        raise(onComment, this, *run.comment);
    if (onVolumeChange)
        library->setChangeVolProc(run.handle, VolumeChangeCallback);
    run.header.CmtBuf = run.comment->Buffer;
    run.header.CmtBufSize = commentBufferSize;
    if (onProcessData)
        library->setProcessDataProc(run.handle, ProcessDataCallback);
    return extractFiles(run);
}

void TRAR::openArchive(Run& run)
{
    run.archiveName = archiveName;
    run.open.ArcName = run.archiveName.data();
    run.open.OpenMode = RAR_OM_EXTRACT;
    run.open.CmtBuf = run.comment->Buffer;
    run.open.CmtBufSize = commentBufferSize;
    run.handle = library->openArchive(run.open);
    run.comment->Length = static_cast<int32_t>(run.open.CmtSize);
}

bool TRAR::extractFiles(Run& run)
{
    for (;;) {
        const int code = library->readHeader(run.handle, run.header);
        if (code != ERAR_SUCCESS)
            return finishAfterHeaderFailure(run, code);
        run.fileName = fileNameOf(run.header);
        if (stop) {
            stop = false;
            run.close();
            return run.result;
        }
        if (isFiltered(run.fileName)) {
            if (!skipFile(run))
                return false;
            continue;
        }
        if (!extractFile(run))
            return false;
    }
}

bool TRAR::isFiltered(const QByteArray& Name) const
{
    return filesToExtract.Count() > 0 && filesToExtract.IndexOf(Name) < 0;
}

bool TRAR::skipFile(Run& run)
{
    const int code = library->processFile(run.handle, RAR_SKIP, run.destinationPath, nullptr);
    if (code == ERAR_SUCCESS)
        return true;
    run.result = false;
    raiseError(code);
    run.close();
    return false;
}

bool TRAR::extractFile(Run& run)
{
    raise(onExtracting, this, run.header);
    total = 0;
    askPassword(run);
    const int code = library->processFile(run.handle, RAR_EXTRACT, run.destinationPath, nullptr);
    raise(onExtract, this, run.header, code == ERAR_SUCCESS);
    if (code == ERAR_SUCCESS)
        return true;
    run.result = false;
    raiseError(code);
    // A file that cannot be created or whose data is bad costs only that
    // file; anything else leaves the archive unreadable from here on.
    if (code == ERAR_ECREATE || code == ERAR_BAD_DATA)
        return true;
    run.close();
    return false;
}

void TRAR::askPassword(Run& run)
{
    if ((run.header.Flags & RHDF_ENCRYPTED) == 0 || !onReqPassword)
        return;
    // The text carries over from the previous encrypted file of this call.
    raise(onReqPassword, this, run.header, run.password);
    if (!run.password.isEmpty())
        library->setPassword(run.handle, run.password.data());
}

bool TRAR::finishAfterHeaderFailure(Run& run, int Code)
{
    // The end of the archive is the ordinary way out. Any other code means
    // files may be left unread (a broken header, a missing or encrypted next
    // volume), so it is reported and the archive does not count as unpacked.
    if (Code != ERAR_END_ARCHIVE) {
        run.result = false;
        raiseError(Code);
    }
    run.close();
    return run.result;
}

int VolumeChangeCallback(char* ArcName, int Mode)
{
    TRAR* component = CurrentRAR;
    TChangeVolProcN handler = component->onVolumeChange;
    return handler(component, ArcName, Mode);
}

int ProcessDataCallback(unsigned char* Addr, int Size)
{
    TRAR* component = CurrentRAR;
    // Unsigned addition: a file of 2 GiB or more wraps the 32-bit count
    // instead of overflowing a signed one.
    component->total = static_cast<int32_t>(static_cast<uint32_t>(component->total) + static_cast<uint32_t>(Size));
    TProcessDataProcN handler = component->onProcessData;
    return handler(component, Addr, Size, component->total);
}
