#pragma once
// The argument vector posix_spawn and exec take, over strings the caller keeps alive.

#include <string>
#include <vector>

// Pointers to each of `arguments`, then a null pointer.
inline std::vector<char*> argumentPointers(std::vector<std::string>& arguments)
{
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}
