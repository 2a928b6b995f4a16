#pragma once
// I/O errors: every failing file operation raises one, carrying a numeric code
// and the name of the file it concerned.

#include <stdexcept>
#include <string>

namespace io_code {
inline constexpr int FileNotFound = 2;
inline constexpr int InvalidFilename = 3;
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
inline constexpr int ReadBeyondEnd = 100;
inline constexpr int DiskFull = 101;
inline constexpr int InvalidNumericInput = 106;
}

// The user-facing text for a code: the fixed texts of the known codes,
// "I/O error N" for any other.
std::string ioErrorMessage(int code);

class EInOutError : public std::runtime_error {
public:
    EInOutError(int code, std::string fileName);
    // For failures that have no code of their own but still concern a file.
    EInOutError(int code, std::string fileName, const std::string& message);

    int ErrorCode() const { return code_; }
    const std::string& fileName() const { return fileName_; }

private:
    int code_;
    std::string fileName_;
};
