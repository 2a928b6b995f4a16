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

void wipe(QByteArray& text)
{
    text.fill('\0');
    text.clear();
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
    ~Run()
    {
        close();
        wipe(password);
        wipe(headerPassword);
    }

    void close()
    {
        if (handle != nullptr)
            library.closeArchive(std::exchange(handle, nullptr));
        passwordInLibrary = false;
    }

    RarLibrary& library;
    RARHANDLE handle = nullptr;
    QByteArray archiveName;
    QByteArray destination;
    char* destinationPath = nullptr;
    QByteArray fileName;
    QByteArray password;
    QByteArray headerPassword; // the one the headers were read with
    bool opening = false;      // inside the library's open
    bool headerPasswordRefused = false;
    int32_t headersRead = 0;        // of this Extract, the current file's included
    bool passwordInLibrary = false; // a file password was handed to this open
    RAROpenArchiveData open{};
    RARHeaderData header{};
    std::unique_ptr<TComment> comment = std::make_unique<TComment>();
    bool result = true;
};

TRAR::TRAR(QObject* Owner, RarLibrary& Library) : QObject(Owner), library_(&Library)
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
    raise(onError_, this, Code);
}

bool TRAR::Extract()
{
    Run run(*library_);
    if (archiveName_.isEmpty()) {
        raiseError(ERAR_BAD_ARCHIVE);
        return false;
    }
    CurrentRAR = this;
    openArchive(run);
    if (!targetDir_.isEmpty()) {
        run.destination = targetDir_;
        run.destinationPath = run.destination.data();
    }
    if (run.open.OpenResult != ERAR_SUCCESS) {
        run.close();
        raiseError(static_cast<int32_t>(run.open.OpenResult));
        return false;
    }
    if (run.open.CmtState == 1)
        raise(onComment_, this, *run.comment);
    registerCallbacks(run);
    return extractFiles(run);
}

void TRAR::registerCallbacks(Run& run)
{
    if (onVolumeChange_)
        library_->setChangeVolProc(run.handle, VolumeChangeCallback);
    run.header.CmtBuf = run.comment->Buffer;
    run.header.CmtBufSize = commentBufferSize;
    if (onProcessData_)
        library_->setProcessDataProc(run.handle, ProcessDataCallback);
}

void TRAR::openArchive(Run& run)
{
    run.archiveName = archiveName_;
    if (onReqPassword_) {
        openWithPasswords(run);
        return;
    }
    run.open.ArcName = run.archiveName.data();
    run.open.OpenMode = RAR_OM_EXTRACT;
    run.open.CmtBuf = run.comment->Buffer;
    run.open.CmtBufSize = commentBufferSize;
    run.handle = library_->openArchive(run.open);
    run.comment->Length = static_cast<int32_t>(run.open.CmtSize);
}

// The extended open lets the library ask for the headers' password while it
// reads them; a refused password is asked for again until one is accepted or
// none is given.
void TRAR::openWithPasswords(Run& run)
{
    for (;;) {
        RAROpenArchiveDataEx data{};
        data.ArcName = run.archiveName.data();
        data.OpenMode = RAR_OM_EXTRACT;
        data.CmtBuf = run.comment->Buffer;
        data.CmtBufSize = commentBufferSize;
        data.Callback = LibraryCallback;
        data.UserData = reinterpret_cast<LPARAM>(&run);
        run.opening = true;
        run.handle = library_->openArchiveEx(data);
        run.opening = false;
        run.open.OpenResult = data.OpenResult;
        run.open.CmtSize = data.CmtSize;
        run.open.CmtState = data.CmtState;
        run.comment->Length = static_cast<int32_t>(data.CmtSize);
        const bool refused = data.OpenResult == ERAR_BAD_PASSWORD && !run.headerPassword.isEmpty();
        if (!refused)
            return;
        run.close();
        run.headerPasswordRefused = true;
    }
}

int TRAR::LibraryCallback(unsigned int Message, LPARAM UserData, LPARAM First, LPARAM Second)
{
    Run& run = *reinterpret_cast<Run*>(UserData);
    switch (Message) {
    case UCM_NEEDPASSWORD:
        return CurrentRAR->answerHeaderPassword(run, reinterpret_cast<char*>(First), static_cast<size_t>(Second));
    case UCM_CHANGEVOLUME:
        // Reached only while no OnVolumeChange is assigned: a volume that is
        // there is taken, a missing one is not waited for.
        return Second == RAR_VOL_NOTIFY ? 1 : -1;
    default: return 1; // unpacked data, while no OnProcessData is assigned
    }
}

// Only the headers are asked for here: the files get their passwords through
// OnReqPassword before they are unpacked.
int TRAR::answerHeaderPassword(Run& run, char* Buffer, size_t Size)
{
    if (!run.opening || Buffer == nullptr || Size == 0)
        return -1;
    if (run.headerPassword.isEmpty() || run.headerPasswordRefused) {
        RARHeaderData headers{};
        qstrncpy(headers.ArcName, run.archiveName.constData(), sizeof headers.ArcName);
        headers.Flags = RHDF_ENCRYPTED;
        passwordRejected_ = run.headerPasswordRefused ? ERAR_BAD_PASSWORD : 0;
        run.headerPasswordRefused = false;
        raise(onReqPassword_, this, headers, run.password);
        passwordRejected_ = 0;
        wipe(run.headerPassword);
        run.headerPassword = QByteArray(run.password.constData()); // up to its first NUL
    }
    if (run.headerPassword.isEmpty())
        return -1;
    qstrncpy(Buffer, run.headerPassword.constData(), Size);
    return 1;
}

bool TRAR::extractFiles(Run& run)
{
    for (;;) {
        const int code = library_->readHeader(run.handle, run.header);
        if (code != ERAR_SUCCESS)
            return finishAfterHeaderFailure(run, code);
        ++run.headersRead;
        run.fileName = fileNameOf(run.header);
        if (stop_) {
            stop_ = false;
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
    return filesToExtract_.Count() > 0 && filesToExtract_.IndexOf(Name) < 0;
}

bool TRAR::skipFile(Run& run)
{
    const int code = library_->processFile(run.handle, RAR_SKIP, run.destinationPath, nullptr);
    if (code == ERAR_SUCCESS)
        return true;
    run.result = false;
    raiseError(code);
    run.close();
    return false;
}

bool TRAR::extractFile(Run& run)
{
    raise(onExtracting_, this, run.header);
    total_ = 0;
    askPassword(run);
    int code = library_->processFile(run.handle, RAR_EXTRACT, run.destinationPath, nullptr);
    while (retriesPassword(run, code)) {
        passwordRejected_ = code;
        raise(onReqPassword_, this, run.header, run.password);
        passwordRejected_ = 0;
        if (run.password.isEmpty())
            break;
        if (!reopenAtCurrentFile(run))
            return false;
        library_->setPassword(run.handle, run.password.data());
        run.passwordInLibrary = true;
        total_ = 0;
        code = library_->processFile(run.handle, RAR_EXTRACT, run.destinationPath, nullptr);
    }
    raise(onExtract_, this, run.header, code == ERAR_SUCCESS);
    if (code == ERAR_SUCCESS)
        return true;
    run.result = false;
    const bool onlyTheFile = costsOnlyTheFile(run, code);
    failureCause_ = library_->failureCause(run.handle);
    endsAtThisFile_ = !onlyTheFile;
    raiseError(code);
    failureCause_ = RAR_CAUSE_NONE;
    endsAtThisFile_ = false;
    if (onlyTheFile)
        return true;
    run.close();
    return false;
}

// A file that cannot be created or whose data is bad costs only that file;
// with a password handler, so does an encrypted file whose password is
// missing or wrong. Anything else leaves the archive unreadable from here on.
bool TRAR::costsOnlyTheFile(const Run& run, int Code) const
{
    if (Code == ERAR_ECREATE || Code == ERAR_BAD_DATA)
        return true;
    const bool encrypted = (run.header.Flags & RHDF_ENCRYPTED) != 0;
    return onReqPassword_ && encrypted && (Code == ERAR_MISSING_PASSWORD || Code == ERAR_BAD_PASSWORD);
}

// A file that keeps nothing to check a password against is refused whatever
// the password: asking for another would not help.
bool TRAR::retriesPassword(const Run& run, int Code) const
{
    const bool encrypted = (run.header.Flags & RHDF_ENCRYPTED) != 0;
    const bool refused = Code == ERAR_BAD_PASSWORD || Code == ERAR_BAD_DATA;
    if (!onReqPassword_ || !encrypted || !refused || run.password.isEmpty())
        return false;
    return library_->failureCause(run.handle) != RAR_CAUSE_UNVERIFIABLE_PASSWORD;
}

// The library cannot unpack a file twice from one open: the archive is opened
// again and the files before this one are skipped, so that none of them is
// unpacked twice.
bool TRAR::reopenAtCurrentFile(Run& run)
{
    run.close();
    openArchive(run);
    if (run.open.OpenResult != ERAR_SUCCESS) {
        run.close();
        run.result = false;
        raiseError(static_cast<int32_t>(run.open.OpenResult));
        return false;
    }
    registerCallbacks(run);
    for (int32_t index = 0; index < run.headersRead; ++index) {
        const int code = library_->readHeader(run.handle, run.header);
        if (code != ERAR_SUCCESS) {
            finishAfterHeaderFailure(run, code == ERAR_END_ARCHIVE ? ERAR_BAD_DATA : code);
            return false;
        }
        if (index + 1 < run.headersRead && !skipFile(run))
            return false;
    }
    return true;
}

void TRAR::askPassword(Run& run)
{
    if ((run.header.Flags & RHDF_ENCRYPTED) == 0 || !onReqPassword_)
        return;
    // The text carries over from the previous encrypted file of this call.
    raise(onReqPassword_, this, run.header, run.password);
    if (!run.password.isEmpty()) {
        library_->setPassword(run.handle, run.password.data());
        run.passwordInLibrary = true;
    } else if (run.passwordInLibrary) {
        // Given up: the library must not go on with the last text.
        char none[] = "";
        library_->setPassword(run.handle, none);
        run.passwordInLibrary = false;
    }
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
    TChangeVolProcN handler = component->onVolumeChange_;
    return handler(component, ArcName, Mode);
}

int ProcessDataCallback(unsigned char* Addr, int Size)
{
    TRAR* component = CurrentRAR;
    // Unsigned addition: a file of 2 GiB or more wraps the 32-bit count
    // instead of overflowing a signed one.
    component->total_ = static_cast<int32_t>(static_cast<uint32_t>(component->total_) + static_cast<uint32_t>(Size));
    TProcessDataProcN handler = component->onProcessData_;
    return handler(component, Addr, Size, component->total_);
}
