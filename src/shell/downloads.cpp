/*
 * Follows a download from its start to its end and then deals with the saved file. The start
 * queues the destination under the URL; the end takes it out again, marks the file and opens or
 * reveals it, or shows a warning if the download failed. The queues are shared state guarded by
 * targets_lock, which is released before any file, dialog or opener work begins.
 */
#include "shell/downloads.h"

#include "base/log.h"
#include "core/ui_texts.h"
#include "platform/message_dialog.h"
#include "platform/opener.h"

#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

namespace quov {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "quov_desktop::downloads";
// Linux lets ordinary processes set extended attributes of their own only under the "user."
// prefix.
constexpr char kQuarantineAttribute[] = "user.com.apple.quarantine";
constexpr std::string_view kOpenedDirectly[] = {"docx", "pptx", "xlsx", "pdf"};

// Per download URL, the destinations of its downloads under way, oldest first.
std::mutex targets_lock;
std::map<std::string, std::deque<std::string>> download_targets;

// The oldest destination of a download of this URL, which has now ended. Every end takes one,
// so the map holds only downloads under way.
std::optional<std::string> take_destination(const std::string& url) {
    std::lock_guard guard(targets_lock);
    auto found = download_targets.find(url);
    if (found == download_targets.end()) return std::nullopt;
    std::optional<std::string> oldest;
    if (!found->second.empty()) {
        oldest = std::move(found->second.front());
        found->second.pop_front();
    }
    // The key goes with its last destination, otherwise every URL ever downloaded would leave an
    // empty queue behind.
    if (found->second.empty()) download_targets.erase(found);
    return oldest;
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

Result<void> open_or_reveal(const std::string& path) {
    if (opens_directly(path)) return opener::open_file(path);
    std::error_code error;
    // Resolves symbolic links and relative parts, and fails if the file does not exist, so a
    // missing file is reported here instead of being passed to the file manager.
    fs::path canonical = fs::canonical(path, error);
    if (error) return fail(error.message());
    return opener::reveal_file(canonical.string());
}

}  // namespace

bool on_download_started(const std::string& url, const std::string& destination) {
    log_info(kTarget, "download started: {}", fs::path(destination).filename().string());
    std::lock_guard guard(targets_lock);
    download_targets[url].push_back(destination);
    return true;
}

void on_download_finished(const std::string& url, const std::optional<std::string>& path,
                          bool succeeded) {
    // Taken even when the shell gives a path or the download failed; a leftover entry would be
    // handed to the next download of the same URL.
    std::optional<std::string> remembered = take_destination(url);
    std::optional<std::string> saved = path ? path : remembered;
    if (!succeeded) {
        log_warn(kTarget, "download failed");
        const UiTexts& texts = ui_texts();
        web::show_message_dialog(web::MessageKind::Warning, std::string(texts.download_failed),
                                 std::string(texts.save_failed));
        return;
    }
    if (!saved) {
        log_info(kTarget, "download finished");
        return;
    }
    // Marked before it is opened, so the application finds the attribute already in place. A
    // failed mark does not stop the opening.
    mark_quarantined(*saved);
    if (auto shown = open_or_reveal(*saved); !shown) {
        log_warn(kTarget, "download saved but could not be opened or shown: {}",
                 shown.error_text());
    }
}

std::size_t remembered_download_count() {
    std::lock_guard guard(targets_lock);
    std::size_t count = 0;
    for (const auto& [url, queue] : download_targets) count += queue.size();
    return count;
}

std::string quarantine_value(std::int64_t unix_seconds) {
    // 1700000000 gives "0081;6553f100;QUOV;". A time before the epoch counts as 0 and gives eight
    // zeros.
    return fmt::format("0081;{:08x};QUOV;", unix_seconds < 0 ? 0 : unix_seconds);
}

void mark_quarantined(const std::string& path) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    std::string value =
        quarantine_value(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    if (::setxattr(path.c_str(), kQuarantineAttribute, value.data(), value.size(), 0) != 0) {
        log_warn(kTarget, "could not mark a download as from the internet: {}",
                 std::strerror(errno));
    }
}

bool opens_directly(const std::string& path) {
    // Only the last extension counts: "Report.PDF" gives "pdf" and opens, "a.pdf.zip" gives "zip"
    // and is revealed. The leading dot is cut off before comparing.
    std::string extension = fs::path(path).extension().string();
    if (extension.empty()) return false;
    extension = lower_ascii(extension.substr(1));
    for (auto wanted : kOpenedDirectly) {
        if (extension == wanted) return true;
    }
    return false;
}

}  // namespace quov
