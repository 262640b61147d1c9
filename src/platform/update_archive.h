// The update archive: its minisign signature checked against the program's public key, then the
// same private file unpacked beside the program folder and swapped in whole, so a failure at any
// step leaves the old program as it was.
//
// The signature is minisign's prehashed form (BLAKE2b-512 of the file, signed with Ed25519) with
// a trusted comment under the global signature; that comment must hold the words
// "version:<offered version>" and "platform:<platform key>", so an older signed archive cannot be
// passed off as a newer one. The legacy form that signs the whole file is refused: it cannot be
// checked while reading.
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quov::update_archive {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    std::string algorithm;  // "ED" (prehashed) or "Ed" (legacy)
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

struct Limits {
    std::uint64_t archive_bytes = 512ull << 20;
    std::uint64_t unpacked_bytes = 1ull << 30;
    std::uint64_t entries = 20'000;
};

// The base64 line of a public key, or a key file's text with its comment line.
Result<PublicKey> parse_public_key(std::string_view text);
// A signature file's text, or the same text base64-encoded as update feeds carry it.
Result<Signature> parse_signature(std::string_view text);

// Reads the whole file at `fd` from its start and checks it against the signature, the key and
// the version and platform that were offered.
Result<void> verify_file(int fd, const Signature& signature, const PublicKey& key,
                         std::string_view version, std::string_view platform,
                         const Limits& limits = {});

// A file only this process can reach, in `folder` (unnamed where the file system allows it);
// the caller closes it.
Result<int> open_private_file(const std::filesystem::path& folder);

// Unpacks the ZIP archive at `fd` into a new folder beside `program_folder` and exchanges the
// two; the old program is then removed. The archive holds the folder's contents, among them the
// executable `executable_name`; only plain files and folders inside it are taken.
Result<void> install_archive(int fd, const std::filesystem::path& program_folder,
                             std::string_view executable_name, const Limits& limits = {});

}  // namespace quov::update_archive
