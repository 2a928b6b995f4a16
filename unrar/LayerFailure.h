// The one error path of the layer: every step that fails throws a LayerFailure that carries the
// library result code the caller will see and a message naming the file and the step. The C entry
// points catch it and turn it into that code.
#pragma once

#include <stdexcept>
#include <string>

namespace unrar {

class LayerFailure : public std::runtime_error {
public:
    LayerFailure(int code, const std::string& message) : std::runtime_error(message), resultCode_(code) { }
    int code() const { return resultCode_; }

private:
    int resultCode_;
};

[[noreturn]] inline void fail(int code, const std::string& file, const std::string& step)
{
    throw LayerFailure(code, file + ": " + step);
}

} // namespace unrar
