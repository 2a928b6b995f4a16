/*
 * Turns a numeric I/O code into an exception that keeps the code and the file name, with the
 * code's fixed text or a caller's own as what().
 */
#include "platform/InOutError.h"

std::string ioErrorMessage(int code)
{
    switch (code) {
    case io_code::FileNotFound: return "File not found";
    case io_code::InvalidFilename: return "Invalid filename";
    case io_code::TooManyOpenFiles: return "Too many open files";
    case io_code::AccessDenied: return "File access denied";
    case io_code::ReadBeyondEnd: return "Read beyond end of file";
    case io_code::DiskFull: return "Disk full";
    case io_code::InvalidNumericInput: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
    }
}

EInOutError::EInOutError(int code, std::string fileName) : EInOutError(code, std::move(fileName), ioErrorMessage(code))
{
}

// what() holds the message alone, so a handler that wants the file shown must add fileName()
// itself.
EInOutError::EInOutError(int code, std::string fileName, const std::string& message)
    : std::runtime_error(message), code_(code), fileName_(std::move(fileName))
{
}
