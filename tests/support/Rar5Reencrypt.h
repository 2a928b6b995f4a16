// Encrypted RAR 5 archives made from real compressed ones, for what no compressor here can make:
// a plain RAR 5 archive (such as one of the corpus) is written again with every file's data
// encrypted with AES-256-CBC under a password, as the archiver encrypts it (padded with zeros to
// whole blocks, an encryption record in each file header, the CRC-32 keyed where asked), and,
// where asked, its headers encrypted too and its data cut over a set of volumes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace reencrypt {

struct Options {
    std::string password = "password";
    bool encryptData = true;    // false leaves the data plain, without encryption records: the
                                // archive is only cut over `volumes`
    bool keyedChecksums = true; // the CRC-32 fields hold the keyed form
    bool checkValue = true;     // the records keep the password check value
    bool saltPerFile = false;   // each file's key comes from a salt of its own
    bool encryptedHeaders = false;
    size_t volumes = 1;      // the files' data is cut into this many volumes, in order
    unsigned log2Count = 10; // few iterations: the derivation is not what is tested
};

// The volumes of the archive, first first; one unless `options.volumes` asks for more. The main
// header keeps the solid flag; quick-open and recovery blocks are left out. Throws
// std::runtime_error for what it does not rewrite: an archive whose headers are encrypted, a file
// already encrypted, a BLAKE2sp checksum to key.
std::vector<std::string> reencrypted(const std::string& plainArchive, const Options& options);

} // namespace reencrypt
