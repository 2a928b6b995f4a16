#pragma once
// The bodies of the fuzz targets. libFuzzer drives them in fuzz builds; the
// regression test feeds them every input that once crashed, in normal builds.
// Each returns normally for any input; a crash, a sanitizer report or an
// abort() (a file written outside its folder) is a finding.

#include <cstddef>
#include <cstdint>

// Scans the bytes as a container.
void fuzzContainerScan(const uint8_t* data, size_t size);

// Opens the bytes as a RAR archive and reads every header.
void fuzzArchiveHeaders(const uint8_t* data, size_t size);

// Opens the bytes as a RAR archive and skips, tests or extracts each file into
// a scratch folder, the operation chosen by the input's last byte.
void fuzzArchiveExtraction(const uint8_t* data, size_t size);

// Decodes the compressed RAR 5 files of the bytes (taken as an archive) with our decoder and with
// libarchive; a file libarchive unpacks must come out of ours byte for byte. A window larger than
// what the data made is a finding too.
void fuzzRar5Differential(const uint8_t* data, size_t size);

// Opens the bytes as a RAR 2.x-4.x archive and tests every file through the layer and through
// libunarr; a file libunarr unpacks that the layer does not, or to other bytes, abort()s. Built
// where libunarr is (the tests' and fuzzing builds).
void fuzzRar4Differential(const uint8_t* data, size_t size);
