// The library's C entry points. Each one runs the session's C++ inside a single catch that turns
// the layer's failures into the library's result codes; nothing is thrown across the C API.
#include "unrar/unrar.h"

#include "unrar/ArchiveSession.h"
#include "unrar/LayerFailure.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

using unrar::ArchiveSession;

// MOLBRIN_UNRAR_TRACE=1 prints each failure with its file and step, for finding out why an
// archive is refused.
void trace(const char* message)
{
    // The variable is looked up once, at the first failure traced, and the answer is kept for the
    // process: setting it later changes nothing. Only its presence counts, so a value of 0 turns
    // tracing on too.
    static const bool enabled = std::getenv("MOLBRIN_UNRAR_TRACE") != nullptr;
    if (enabled)
        std::fprintf(stderr, "unrar layer: %s\n", message);
}

// `cause`, when given, receives the failure's RAR_CAUSE_* (RAR_CAUSE_NONE when the step succeeds).
template <typename Step> int guarded(Step&& step, int* cause = nullptr)
{
    // Set before the step runs, so that an exception without a cause of its own, such as
    // std::bad_alloc, leaves RAR_CAUSE_NONE and not the caller's old value.
    if (cause != nullptr)
        *cause = RAR_CAUSE_NONE;
    // The handler for std::exception has to stay last: LayerFailure and std::bad_alloc both derive
    // from it, and their codes would be lost in ERAR_UNKNOWN.
    try {
        return step();
    } catch (const unrar::LayerFailure& failure) {
        trace(failure.what());
        if (cause != nullptr)
            *cause = failure.cause();
        return failure.code();
    } catch (const std::bad_alloc&) {
        trace("out of memory");
        return ERAR_NO_MEMORY;
    } catch (const std::exception& error) {
        trace(error.what());
        return ERAR_UNKNOWN;
    }
}

ArchiveSession* sessionOf(RARHANDLE handle)
{
    return static_cast<ArchiveSession*>(handle);
}

} // namespace

extern "C" {

RARHANDLE RAROpenArchive(struct RAROpenArchiveData* data)
{
    if (data == nullptr)
        return nullptr;
    // Cleared before the first step that can fail, so a refused archive reports no comment.
    data->CmtSize = 0;
    data->CmtState = 0;
    // Stays null unless the whole step below succeeds; a failed open gives a null handle, with the
    // reason in OpenResult.
    ArchiveSession* session = nullptr;
    data->OpenResult = static_cast<unsigned>(guarded([&] {
        auto opened = std::make_unique<ArchiveSession>(data->ArcName != nullptr ? data->ArcName : "");
        data->CmtState = opened->copyComment(data->CmtBuf, data->CmtBufSize, data->CmtSize);
        // Ownership passes to the handle last. If copyComment throws, the unique_ptr still holds
        // the session and destroys it.
        session = opened.release();
        return ERAR_SUCCESS;
    }));
    return session;
}

RARHANDLE RAROpenArchiveEx(struct RAROpenArchiveDataEx* data)
{
    if (data == nullptr)
        return nullptr;
    data->CmtSize = 0;
    data->CmtState = 0;
    data->Flags = 0;
    ArchiveSession* session = nullptr;
    data->OpenResult = static_cast<unsigned>(guarded([&] {
        // The constructor gets its password request made from the callback, because setCallback
        // can only run once the constructor is done.
        auto opened = std::make_unique<ArchiveSession>(data->ArcName != nullptr ? data->ArcName : "",
            ArchiveSession::passwordRequestOf(data->Callback, data->UserData));
        if (data->Callback != nullptr)
            opened->setCallback(data->Callback, data->UserData);
        data->CmtState = opened->copyComment(data->CmtBuf, data->CmtBufSize, data->CmtSize);
        data->Flags = opened->archiveFlags();
        session = opened.release();
        return ERAR_SUCCESS;
    }));
    return session;
}

int RARCloseArchive(RARHANDLE handle)
{
    if (handle == nullptr)
        return ERAR_ECLOSE;
    // Closing is guarded apart from the delete, so its failure still reaches the caller as a code.
    // The session is destroyed either way, and the handle must not be used again even when the
    // code is an error.
    int code = guarded([&] {
        sessionOf(handle)->close();
        return ERAR_SUCCESS;
    });
    delete sessionOf(handle);
    return code;
}

int RARReadHeader(RARHANDLE handle, struct RARHeaderData* header)
{
    if (handle == nullptr || header == nullptr)
        return ERAR_UNKNOWN;
    int cause = RAR_CAUSE_NONE;
    int code = guarded([&] { return sessionOf(handle)->readHeader(*header); }, &cause);
    // Stored after a success as well, which replaces the cause of an earlier failure with
    // RAR_CAUSE_NONE.
    sessionOf(handle)->setFailureCause(cause);
    return code;
}

int RARProcessFile(RARHANDLE handle, int operation, char* destinationPath, char* destinationName)
{
    if (handle == nullptr)
        return ERAR_UNKNOWN;
    int cause = RAR_CAUSE_NONE;
    int code
        = guarded([&] { return sessionOf(handle)->processFile(operation, destinationPath, destinationName); }, &cause);
    sessionOf(handle)->setFailureCause(cause);
    return code;
}

int RARGetFailureCause(RARHANDLE handle)
{
    // Answers for the latest RARReadHeader or RARProcessFile, the two calls here that store a
    // cause; it has to be asked before the next of them.
    return handle != nullptr ? sessionOf(handle)->failureCause() : RAR_CAUSE_NONE;
}

void RARSetChangeVolProc(RARHANDLE handle, CHANGEVOLPROC callback)
{
    // A null pointer becomes a default-constructed Callback, which is how a caller takes its
    // callback back.
    if (handle != nullptr)
        sessionOf(handle)->setVolumeCallback(
            callback != nullptr ? unrar::VolumeSet::Callback(callback) : unrar::VolumeSet::Callback());
}

void RARSetProcessDataProc(RARHANDLE handle, PROCESSDATAPROC callback)
{
    if (handle != nullptr)
        sessionOf(handle)->setDataCallback(
            callback != nullptr ? ArchiveSession::DataCallback(callback) : ArchiveSession::DataCallback());
}

void RARSetCallback(RARHANDLE handle, UNRARCALLBACK callback, LPARAM userData)
{
    if (handle != nullptr)
        sessionOf(handle)->setCallback(callback, userData);
}

void RARSetPassword(RARHANDLE handle, char* password)
{
    if (handle != nullptr)
        sessionOf(handle)->setPassword(password);
}

} // extern "C"
