#pragma once
// Builds container files for tests: an 8-byte header, then entries of a
// 32-byte name field, a 4-byte little-endian size, 4 ignored bytes and data.

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

class ContainerBuilder {
public:
    explicit ContainerBuilder(std::string header = "MOLBRIN1") : bytes_(std::move(header)) { }

    // An entry whose stored size is its data's length; the name is padded with NULs.
    ContainerBuilder& entry(const std::string& name, const std::string& data)
    {
        return rawEntry(paddedName(name), static_cast<int32_t>(data.size()), data);
    }

    // An entry with the name field and the size exactly as given.
    ContainerBuilder& rawEntry(const std::string& nameField, int32_t size, const std::string& data = {})
    {
        bytes_ += nameField;
        const auto value = static_cast<uint32_t>(size);
        for (int shift = 0; shift < 32; shift += 8)
            bytes_ += static_cast<char>((value >> shift) & 0xFF);
        bytes_ += std::string("\xAA\xBB\xCC\xDD", 4);
        bytes_ += data;
        return *this;
    }

    ContainerBuilder& raw(const std::string& bytes)
    {
        bytes_ += bytes;
        return *this;
    }

    const std::string& bytes() const { return bytes_; }
    int64_t size() const { return static_cast<int64_t>(bytes_.size()); }

    void writeTo(const std::string& path) const
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        if (!out)
            throw std::runtime_error("cannot write test container " + path);
    }

    static std::string paddedName(const std::string& name)
    {
        std::string field = name.substr(0, 32);
        field.resize(32, '\0');
        return field;
    }

private:
    std::string bytes_;
};
