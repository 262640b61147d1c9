/*
 * Checks an update archive and puts its contents in place of the program folder. The two parsers
 * turn text into fixed-size key and signature records; verify_file compares these and hashes what
 * is behind a descriptor, and install_archive unpacks a descriptor into a staging folder that it
 * then exchanges with the program's. install_archive looks at no signature itself, so a caller
 * runs verify_file on the same descriptor first and goes on only if it succeeds. The parsers,
 * verify_file and unpack reach libzip and libsodium through one shared table of function pointers,
 * filled on first use, so each of them can also fail because a library would not load.
 */
#include "platform/update_archive.h"

#include "base/loaded_library.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>

namespace quov::update_archive {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUntrusted = "untrusted comment:";
// The final blank is part of the prefix: parse_signature cuts off exactly this many characters,
// and the rest must be byte for byte the text that the global signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kReadChunk = 64 * 1024;

std::string errno_text() {
    return std::strerror(errno);
}

// libzip and libsodium, loaded when an update is checked: the executable is also the file-reader
// child, started for every file, and must not name them for the loader.
constexpr const char* kZipLibraryFile = "libzip.so.4";
constexpr const char* kSodiumLibraryFile = "libsodium.so.23";

// decltype takes each signature from the library headers without creating a reference the linker
// must resolve. A further library call needs a slot here and a matching need() line below;
// constants from the headers need neither.
struct UpdateLibraries {
    decltype(&::zip_fdopen) fdopen = nullptr;
    decltype(&::zip_discard) discard = nullptr;
    decltype(&::zip_get_num_entries) get_num_entries = nullptr;
    decltype(&::zip_stat_init) stat_init = nullptr;
    decltype(&::zip_stat_index) stat_index = nullptr;
    decltype(&::zip_file_get_external_attributes) get_external_attributes = nullptr;
    decltype(&::zip_fopen_index) fopen_index = nullptr;
    decltype(&::zip_fread) fread = nullptr;
    decltype(&::zip_fclose) fclose = nullptr;
    decltype(&::zip_strerror) strerror = nullptr;
    decltype(&::zip_error_init_with_code) error_init_with_code = nullptr;
    decltype(&::zip_error_strerror) error_strerror = nullptr;
    decltype(&::zip_error_fini) error_fini = nullptr;
    decltype(&::sodium_init) sodium_init = nullptr;
    decltype(&::sodium_base642bin) base642bin = nullptr;
    decltype(&::crypto_sign_verify_detached) sign_verify_detached = nullptr;
    decltype(&::crypto_generichash_init) generichash_init = nullptr;
    decltype(&::crypto_generichash_update) generichash_update = nullptr;
    decltype(&::crypto_generichash_final) generichash_final = nullptr;
};

// The lambda runs once per process, and threads arriving meanwhile wait for it. Its result is kept
// either way: after a failed load, later calls get the same error until the program is restarted.
// The table is static, so the pointer stays valid for callers.
Result<const UpdateLibraries*> load_update_libraries() {
    static const Result<const UpdateLibraries*> loaded = []() -> Result<const UpdateLibraries*> {
        auto zip = load_library(kZipLibraryFile);
        if (!zip)
            return fail(std::string("could not load ") + kZipLibraryFile + ": " + zip.error_text());
        auto sodium = load_library(kSodiumLibraryFile);
        if (!sodium)
            return fail(std::string("could not load ") + kSodiumLibraryFile + ": " +
                        sodium.error_text());
        void* handle = *zip;
        static UpdateLibraries z;
        bool all = true;
        // The slot's own type is used for the cast, so the compiler cannot notice a name paired
        // with the wrong slot. A missing function only clears `all`, which is tested once after
        // the last lookup.
        auto need = [&](const char* name, auto& slot) {
            slot = library_function<std::remove_reference_t<decltype(slot)>>(handle, name);
            all = all && slot != nullptr;
        };
        need("zip_fdopen", z.fdopen);
        need("zip_discard", z.discard);
        need("zip_get_num_entries", z.get_num_entries);
        need("zip_stat_init", z.stat_init);
        need("zip_stat_index", z.stat_index);
        need("zip_file_get_external_attributes", z.get_external_attributes);
        need("zip_fopen_index", z.fopen_index);
        need("zip_fread", z.fread);
        need("zip_fclose", z.fclose);
        need("zip_strerror", z.strerror);
        need("zip_error_init_with_code", z.error_init_with_code);
        need("zip_error_strerror", z.error_strerror);
        need("zip_error_fini", z.error_fini);
        // need() captured `handle` by reference, so the lookups from here on go to libsodium.
        handle = *sodium;
        need("sodium_init", z.sodium_init);
        need("sodium_base642bin", z.base642bin);
        need("crypto_sign_verify_detached", z.sign_verify_detached);
        need("crypto_generichash_init", z.generichash_init);
        need("crypto_generichash_update", z.generichash_update);
        need("crypto_generichash_final", z.generichash_final);
        if (!all) return fail("a library of the updater lacks a function it needs");
        // sodium_init answers 1 when the library was already initialised, so only a negative value
        // is a failure.
        if (z.sodium_init() < 0) return fail("the signature check cannot start");
        return &z;
    }();
    return loaded;
}

// Base64 with line breaks and blanks ignored; none when the text is not base64.
std::optional<std::string> from_base64(const UpdateLibraries& z, std::string_view text) {
    // Decoding shrinks the text to at most three quarters, so a buffer of the text's size is large
    // enough: 56 characters give 42 bytes.
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an `end` pointer, the decoder stops at the first foreign character and still reports
    // success. Comparing `end` with the end of the text is what refuses trailing garbage.
    if (z.base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                     text.size(), " \r\n\t", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The views point into `text`, which must outlive them. Blank lines in the middle are kept, so
// positions stay meaningful to parse_signature, while a final line break adds no extra line:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Compares whole words between blanks or tabs, so "version:1.2" is not found in "version:1.2.3" as
// a plain substring search would have it.
bool has_word(std::string_view text, std::string_view word) {
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find_first_of(" \t", at);
        if (text.substr(at, end - at) == word) return true;
        if (end == std::string_view::npos) return false;
        at = end + 1;
    }
    return false;
}

// Closes the descriptor on every way out of unpack_entry; copying is forbidden because two owners
// would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// An entry's name as a path inside the folder: relative, no "." or ".." step, no empty step.
std::optional<fs::path> inside_path(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    // A folder's name ends in a slash. Only one is dropped: "bin/" becomes "bin", but "bin//"
    // leaves an empty step, refused below. The name cannot become empty here, since a lone "/" has
    // already been refused.
    if (name.back() == '/') name.remove_suffix(1);
    fs::path out;
    while (true) {
        std::size_t slash = name.find('/');
        std::string_view step = name.substr(0, slash);
        if (step.empty() || step == "." || step == "..") return std::nullopt;
        out /= std::string(step);
        if (slash == std::string_view::npos) return out;
        name.remove_prefix(slash + 1);
    }
}

// Discarding closes the archive without writing anything back. The deleter carries the table
// because the function's address is known only at run time.
struct ZipCloser {
    const UpdateLibraries* z;
    void operator()(zip_t* archive) const { z->discard(archive); }
};
struct ZipFileCloser {
    const UpdateLibraries* z;
    void operator()(zip_file_t* file) const { z->fclose(file); }
};

// `unpacked` is the running total over the whole archive, owned by unpack, so many small entries
// meet the same limit as one large one.
Result<void> unpack_entry(const UpdateLibraries& z, zip_t* archive, zip_uint64_t index,
                          const fs::path& folder, std::uint64_t& unpacked, const Limits& limits) {
    zip_stat_t stat;
    z.stat_init(&stat);
    if (z.stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
        return fail("the update archive cannot be read");
    std::string_view name = stat.name;
    auto relative = inside_path(name);
    if (!relative)
        return fail(std::string("the update archive holds a path outside it: ") + stat.name);

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0;
    // Only entries marked as made on Unix keep a file mode, in the upper 16 bits: 0x81ED0000 gives
    // 0100755, a plain file with 0755. For others the mode stays 0, which leads to a plain file
    // with 0644 unless the name ends in a slash.
    if (z.get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX)
        mode = mode_t(attributes >> 16);
    // Some writers give the permissions without the file type: that is a plain file.
    mode_t type = mode & S_IFMT;
    bool is_folder = name.back() == '/' || type == S_IFDIR;
    if (!is_folder && type != 0 && type != S_IFREG)
        return fail(std::string("the update archive holds a link or device: ") + stat.name);

    fs::path target = folder / *relative;
    std::error_code error;
    // The parent is created for files too, because an archive need not list its folders, or may
    // list them after their files. A folder that already exists is no error.
    fs::create_directories(is_folder ? target : target.parent_path(), error);
    if (error) return fail("could not create " + target.string() + ": " + error.message());
    if (is_folder) return {};

    // Of the archive's permissions only "executable by anyone" survives: 0700 becomes 0755 and
    // 0660 becomes 0644. Set-user-ID and similar bits are dropped.
    mode_t file_mode = (mode & 0111) ? 0755 : 0644;
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
    if (out.fd < 0) return fail("could not create " + target.string() + ": " + errno_text());
    std::unique_ptr<zip_file_t, ZipFileCloser> in(z.fopen_index(archive, index, 0),
                                                  ZipFileCloser{&z});
    if (!in) return fail(std::string("the update archive cannot be read: ") + z.strerror(archive));
    std::vector<char> buffer(kReadChunk);
    for (;;) {
        zip_int64_t n = z.fread(in.get(), buffer.data(), buffer.size());
        if (n < 0) return fail(std::string("the update archive cannot be read: ") + stat.name);
        if (n == 0) break;
        // Counts the bytes that really come out, not the size the entry claims, and does so before
        // they are written.
        unpacked += std::uint64_t(n);
        if (unpacked > limits.unpacked_bytes) return fail("the update archive unpacks too large");
        // write may take less than it was given, so the rest is offered again from where it
        // stopped.
        for (zip_int64_t done = 0; done < n;) {
            ssize_t w = ::write(out.fd, buffer.data() + done, std::size_t(n - done));
            if (w < 0) return fail("could not write " + target.string() + ": " + errno_text());
            done += w;
        }
    }
    // Errors that show only when data reaches the disk are caught here, while the old program is
    // still in place; the result of the later close is ignored.
    if (::fsync(out.fd) != 0)
        return fail("could not write " + target.string() + ": " + errno_text());
    return {};
}

Result<void> unpack(int fd, const fs::path& folder, const Limits& limits) {
    auto library = load_update_libraries();
    if (!library) return library.error();
    const UpdateLibraries& z = **library;
    // libzip takes over the descriptor it opens successfully, so it gets a duplicate and the
    // caller's stays open. The two share one file position, so the seek moves the caller's as
    // well.
    int copy = ::dup(fd);
    if (copy < 0 || ::lseek(copy, 0, SEEK_SET) < 0) {
        if (copy >= 0) ::close(copy);
        return fail("the update archive cannot be read: " + errno_text());
    }
    int code = 0;
    // On success the archive owns `copy`; on failure it is still ours and is closed below.
    std::unique_ptr<zip_t, ZipCloser> archive(z.fdopen(copy, ZIP_RDONLY | ZIP_CHECKCONS, &code),
                                              ZipCloser{&z});
    if (!archive) {
        ::close(copy);
        zip_error_t error;
        // Without an archive to ask, the bare code has to be turned into text through an error
        // object. The text is copied before error_fini releases it.
        z.error_init_with_code(&error, code);
        std::string text = z.error_strerror(&error);
        z.error_fini(&error);
        return fail("the update is no readable archive: " + text);
    }
    zip_int64_t entries = z.get_num_entries(archive.get(), 0);
    if (entries < 0 || std::uint64_t(entries) > limits.entries)
        return fail("the update archive holds too many entries");
    std::uint64_t unpacked = 0;
    for (zip_int64_t i = 0; i < entries; ++i)
        if (auto done = unpack_entry(z, archive.get(), zip_uint64_t(i), folder, unpacked, limits);
            !done)
            return done;
    return {};
}

// The error_code form does not throw, so a folder that cannot be removed stays behind without
// changing the result of the installation.
void remove_quietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

// Takes the first line that is neither empty nor a comment, so a bare key and a whole key file
// both work. If there is none, `line` stays empty and fails the length check.
Result<PublicKey> parse_public_key(std::string_view text) {
    auto library = load_update_libraries();
    if (!library) return library.error();
    auto lines = lines_of(text);
    std::string_view line;
    for (auto l : lines)
        if (!l.empty() && !l.starts_with(kUntrusted)) {
            line = l;
            break;
        }
    auto bytes = from_base64(**library, line);
    // The 42 bytes are a 2-byte algorithm, the 8-byte key id and the 32-byte key, hence the
    // offsets 2 and 10 below.
    if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
        return fail("the update key is not a minisign public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    auto library = load_update_libraries();
    if (!library) return library.error();
    const UpdateLibraries& z = **library;
    // Declared outside the branch because `text`, and later the views in `lines`, point into it.
    std::string decoded;
    if (!text.starts_with(kUntrusted)) {
        auto plain = from_base64(z, text);
        if (!plain) return fail("the update's signature is not readable");
        decoded = std::move(*plain);
        text = decoded;
    }
    auto lines = lines_of(text);
    // The lines are, in order: a free comment, the signature packet, the signed comment and the
    // global signature. The first is checked only for its prefix and then dropped.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return fail("the update's signature is not readable");
    auto packet = from_base64(z, lines[1]);
    auto global = from_base64(z, lines[3]);
    // The packet is 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all. The
    // algorithm is only stored here; verify_file decides whether it is accepted.
    if (!packet || packet->size() != 74 || !global || global->size() != 64)
        return fail("the update's signature is not readable");
    Signature s;
    s.algorithm = packet->substr(0, 2);
    std::memcpy(s.key_id.data(), packet->data() + 2, 8);
    std::memcpy(s.signature.data(), packet->data() + 10, 64);
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

Result<void> verify_file(int fd, const Signature& s, const PublicKey& key, std::string_view version,
                         std::string_view platform, const Limits& limits) {
    auto library = load_update_libraries();
    if (!library) return library.error();
    const UpdateLibraries& z = **library;
    // Key ids only tell keys apart and give a clearer message; the proof lies in the two signature
    // checks below.
    if (s.key_id != key.key_id) return fail("the update is signed with another key");
    if (s.algorithm != "ED")
        return fail("the update is signed in the legacy form, which is not accepted");
    // The global signature covers the 64 signature bytes followed directly by the comment, which
    // ties the comment to this one file signature. It is checked before the comment's words are
    // relied on.
    std::string signed_comment(reinterpret_cast<const char*>(s.signature.data()), 64);
    signed_comment += s.trusted_comment;
    if (z.sign_verify_detached(s.global_signature.data(),
                               reinterpret_cast<const unsigned char*>(signed_comment.data()),
                               signed_comment.size(), key.key.data()) != 0)
        return fail("the update's trusted comment does not match its signature");
    if (!has_word(s.trusted_comment, "version:" + std::string(version)) ||
        !has_word(s.trusted_comment, "platform:" + std::string(platform)))
        return fail("the update's signature is for another version or platform");

    crypto_generichash_state state;
    // No key is used, and the length is the full 64 bytes. BLAKE2b mixes the length into its
    // result, so it must be the same here and in generichash_final.
    z.generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buffer(kReadChunk);
    std::uint64_t total = 0;
    for (off_t at = 0;;) {
        // pread takes its own offset, so the file is read from the start wherever the descriptor's
        // position stands, and that position is left alone.
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0) return fail("the update cannot be read: " + errno_text());
        if (n == 0) break;
        at += n;
        total += std::uint64_t(n);
        // Counted while reading, so a file that grows meanwhile is still stopped; one of exactly
        // the limit passes.
        if (total > limits.archive_bytes) return fail("the update is larger than allowed");
        z.generichash_update(&state, buffer.data(), std::size_t(n));
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    z.generichash_final(&state, digest, sizeof digest);
    if (z.sign_verify_detached(s.signature.data(), digest, sizeof digest, key.key.data()) != 0)
        return fail("the update's signature does not match");
    return {};
}

Result<int> open_private_file(const fs::path& folder) {
    // Any failure here, not just missing support, leads to the named file; if that fails too, its
    // error is the one reported.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Without unnamed files: a named one, removed at once so nobody else can open it.
    std::string name = (folder / ".quov-update-XXXXXX").string();
    // mkostemp writes the chosen name over the X's in place and opens for reading and writing with
    // mode 0600.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail("could not create a file in " + folder.string() + ": " + errno_text());
    ::unlink(name.c_str());
    return fd;
}

Result<void> install_archive(int fd, const fs::path& program_folder,
                             std::string_view executable_name, const Limits& limits) {
    struct stat kept;
    if (::stat(program_folder.c_str(), &kept) != 0 || !S_ISDIR(kept.st_mode))
        return fail("the program folder cannot be found: " + program_folder.string());
    // Staging is a sibling of the program folder because a rename cannot cross file systems:
    // "/opt/app" gives "/opt/.app.update-XXXXXX". The path must not end in a slash, or filename()
    // would be empty and the parent would be the program folder itself.
    fs::path parent = program_folder.parent_path();
    std::string pattern =
        (parent / ("." + program_folder.filename().string() + ".update-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return fail("could not write beside the program folder: " + errno_text());
    fs::path staging = pattern;

    // From here on there is no early return: each step runs only while `unpacked` holds success,
    // the first error is kept, and every path reaches the removal of the staging folder.
    auto unpacked = unpack(fd, staging, limits);
    struct stat executable;
    // lstat does not follow links, so the executable itself must be a plain file its owner may
    // run.
    if (unpacked && (::lstat((staging / std::string(executable_name)).c_str(), &executable) != 0 ||
                     !S_ISREG(executable.st_mode) || !(executable.st_mode & S_IXUSR)))
        unpacked = fail("the update archive holds no " + std::string(executable_name));
    // mkdtemp made the folder with 0700, which would lock other users out; it takes over the old
    // folder's permissions.
    if (unpacked && ::chmod(staging.c_str(), kept.st_mode & 07777) != 0)
        unpacked = fail("could not prepare the new program folder: " + errno_text());
    // The exchange is a single step, so the program's path names a complete folder, old or new, at
    // every moment. Where the file system cannot do it, the call fails and the old program stays.
    if (unpacked && ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, program_folder.c_str(),
                                RENAME_EXCHANGE) != 0)
        unpacked = fail("could not put the new program in place: " + errno_text());
    // After the exchange the staging name holds the old program.
    remove_quietly(staging);
    return unpacked;
}

}  // namespace quov::update_archive
