#pragma once
// A fresh folder for one test under the system's temporary folder, removed with everything in it
// when the object goes; folders and files the test left read-only are made writable first. Only
// the owner may enter it, as with mkdtemp. Its name, molbrin-XXXXXX, is short: some tests store a
// full path inside it in a container entry's 32-byte name.

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

class TempFolder {
public:
    TempFolder()
    {
        namespace fs = std::filesystem;
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::random_device seed;
        std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
        const fs::path temporary = fs::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = "molbrin-";
            for (int i = 0; i < 6; ++i)
                name += letters[pick(seed)];
            // Only a folder made here is taken: one that stands already is another test's.
            if (fs::create_directory(temporary / name)) {
                path_ = temporary / name;
                fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
                return;
            }
        }
        throw std::runtime_error("no fresh folder could be made in " + temporary.string());
    }
    ~TempFolder()
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored))
            if (!it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The path of `name` inside the folder, with '/' between its names on every system.
    std::string filePath(const std::string& name) const { return (path_ / name).generic_string(); }

private:
    std::filesystem::path path_;
};
