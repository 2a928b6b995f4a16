// The one error path of the layer: every step that fails throws a LayerFailure that carries the
// library result code the caller will see and a message naming the file and the step. The C entry
// points catch it and turn it into that code.
#pragma once

#include <stdexcept>
#include <string>

namespace unrar {

// `cause` is one of unrar.h's RAR_CAUSE_*, for what the caller may tell the user beyond the code.
class LayerFailure : public std::runtime_error {
public:
    LayerFailure(int code, const std::string& message, int cause = 0)
        : std::runtime_error(message), resultCode_(code), cause_(cause)
    {
    }
    int code() const { return resultCode_; }
    int cause() const { return cause_; }

private:
    int resultCode_;
    int cause_;
};

[[noreturn]] inline void fail(int code, const std::string& file, const std::string& step, int cause = 0)
{
    throw LayerFailure(code, file + ": " + step, cause);
}

} // namespace unrar
