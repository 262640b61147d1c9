/*
 * Downloads with libcurl, either into memory for the feed or into an open file for the archive,
 * and installs the result. Both downloads go through `get`, whose write callback fills a Sink and
 * ends the transfer when the sink's limit would be passed. install_update runs its checks in a
 * fixed order: key, signature text and address before any traffic, then the status, then the
 * verification of the whole file. Each failure returns before the next step, so the archive is
 * installed only after it was verified.
 */
#include "shell/update_download.h"

#include "base/log.h"
#include "base/own_executable.h"
#include "core/curl_library.h"
#include "platform/update_archive.h"

#include <fmt/format.h>
#include <unistd.h>

namespace quov {
namespace {

constexpr long kConnectLimitMs = 10'000;
constexpr long kFeedLimitMs = 30'000;
constexpr long kDownloadLimitMs = 30 * 60'000;
constexpr std::size_t kFeedBodyLimit = 1 << 20;
#ifdef QUOV_TEST_BUILD
constexpr char kProtocols[] = "http,https";
#else
constexpr char kProtocols[] = "https";
#endif
// The key whose signatures the updater installs (CMake: QUOV_UPDATE_PUBLIC_KEY).
constexpr std::string_view kUpdatePublicKey = QUOV_UPDATE_PUBLIC_KEY;

// A negative `fd` collects the bytes in `body`; otherwise they go to the file, which the sink does
// not own. The limit starts at 0, which refuses even one byte, so the caller must set it.
struct Sink {
    std::string body;
    int fd = -1;
    std::uint64_t written = 0;
    std::uint64_t limit = 0;
    bool too_large = false;
    bool write_failed = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    std::size_t n = size * count;
    // The test comes before anything is kept, so a chunk that would cross the limit is dropped
    // whole. With the feed's 1,048,576 bytes and 1,048,000 already taken, a chunk of 1,000 is
    // refused; a body of exactly the limit passes.
    if (sink.written + n > sink.limit) {
        sink.too_large = true;
        // Returning fewer bytes than were offered makes libcurl abort the transfer.
        return 0;
    }
    sink.written += n;
    if (sink.fd < 0) {
        sink.body.append(data, n);
        return n;
    }
    for (std::size_t done = 0; done < n;) {
        // write may take only part of the bytes, so the loop goes on from where it stopped.
        ssize_t w = ::write(sink.fd, data + done, n - done);
        if (w < 0) {
            sink.write_failed = true;
            return 0;
        }
        done += std::size_t(w);
    }
    return n;
}

// One GET; answers the status with the body in the sink.
Result<long> get(const std::string& url, Sink& sink, long time_limit_ms) {
    auto library = curl_library();
    if (!library) return fail(library.error_text());
    const CurlLibrary& curl = **library;
    CURL* handle = curl.easy_init();
    if (!handle) return fail("could not create a request");
    char error_text[CURL_ERROR_SIZE] = {};
    curl.easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl.easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
    curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, time_limit_ms);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // An HTTP error status is not a transfer error: a 404 comes back as the status and the callers
    // judge it. Redirects are not followed, libcurl's default, so a 302 arrives as 302 and is
    // refused by install_update.
    curl.easy_setopt(handle, CURLOPT_FAILONERROR, 0L);
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl.easy_perform(handle);
    long status = 0;
    curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    std::string error = error_text[0] ? error_text : curl.easy_strerror(rc);
    curl.easy_cleanup(handle);
    // The sink's own flags are tested before `rc`, because in both cases libcurl reports just a
    // write error and the real reason would be lost.
    if (sink.too_large) return fail("the answer is larger than allowed");
    if (sink.write_failed) return fail("could not write the download");
    if (rc != CURLE_OK) return fail(error);
    return status;
}

}  // namespace

Result<std::filesystem::path> running_executable() {
    auto path = own_executable();
    if (!path) return fail("could not find the program's own path");
    return std::filesystem::path(*path);
}

Result<FeedAnswer> fetch_update_feed(const std::string& url) {
    Sink sink;
    sink.limit = kFeedBodyLimit;
    auto status = get(url, sink, kFeedLimitMs);
    if (!status) return status.error();
    return FeedAnswer{*status, std::move(sink.body)};
}

Result<void> install_update(const UpdateOffer& offer) {
    namespace archive = update_archive;
    auto key = archive::parse_public_key(kUpdatePublicKey);
    if (!key) return key.error();
    // No signature, no download.
    auto signature = archive::parse_signature(offer.signature);
    if (!signature) return signature.error();
    if (!is_allowed_download_url(offer.url))
        return fail(fmt::format("the update's address is not https: {}", offer.url));
    auto executable = running_executable();
    if (!executable) return executable.error();
    std::filesystem::path folder = executable->parent_path();

    // The file goes into the parent of the executable's folder, outside the folder handed to
    // install_archive: for /opt/a/b/program that is /opt/a.
    auto file = archive::open_private_file(folder.parent_path());
    if (!file) return file.error();
    // Closes the file on every return below, and only after install_archive has finished with it.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{*file};
    archive::Limits limits;
    Sink sink;
    sink.fd = *file;
    // The same limits bound the download, the verification and the installation, so the three
    // cannot disagree on the archive's size.
    sink.limit = limits.archive_bytes;
    auto status = get(offer.url, sink, kDownloadLimitMs);
    if (!status) return status.error();
    if (*status < 200 || *status > 299)
        return fail(fmt::format("the update download answered {}", *status));
    // Verification and installation take the descriptor that was downloaded into; the file is not
    // opened again by name in between.
    if (auto verified =
            archive::verify_file(*file, *signature, *key, offer.version, kUpdatePlatform, limits);
        !verified)
        return verified;
    return archive::install_archive(*file, folder, executable->filename().string(), limits);
}

}  // namespace quov
