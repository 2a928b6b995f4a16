/*
 * Walks the archive entry by entry with libunarr, unpacking each into a buffer of its declared
 * size. An archive that cannot be opened gives an empty list, the same as one without entries.
 */
#include "tests/unrar/rar29/Rar29Testing.h"

#include <unarr.h>

namespace rar29test {

std::vector<std::pair<std::string, std::optional<Bytes>>> unpackWithUnarr(std::span<const uint8_t> archive)
{
    std::vector<std::pair<std::string, std::optional<Bytes>>> files;
    ar_stream* stream = ar_open_memory(archive.data(), archive.size());
    if (stream == nullptr)
        return files;
    ar_archive* reader = ar_open_rar_archive(stream);
    if (reader == nullptr) {
        ar_close(stream);
        return files;
    }
    while (ar_parse_entry(reader)) {
        const char* name = ar_entry_get_name(reader);
        std::optional<Bytes> data(Bytes(ar_entry_get_size(reader)));
        for (size_t done = 0; done < data->size();) {
            size_t part = std::min<size_t>(data->size() - done, 1 << 20);
            // Each call continues where the last one stopped, so the parts must be asked for in
            // order. A failure drops the parts already unpacked, and the loop goes on to the next
            // entry.
            if (!ar_entry_uncompress(reader, data->data() + done, part)) {
                data.reset();
                break;
            }
            done += part;
        }
        std::string path = name != nullptr ? name : "";
        std::replace(path.begin(), path.end(), '\\', '/');
        files.emplace_back(path, std::move(data));
    }
    // The reader draws on the stream, so it is closed first.
    ar_close_archive(reader);
    ar_close(stream);
    return files;
}

} // namespace rar29test
