// Downloads from the `web` window and its pop-ups: where each one is being saved, the quarantine
// mark on a finished file, opening an Office or PDF file (revealing any other), and a warning
// dialog when one failed. The shell reports both events on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quov {

// A download begins; answers whether it may go on (always) and leaves the destination as the
// shell proposed it.
bool on_download_started(const std::string& url, const std::string& destination);

// A download ended; `path` is the saved file when the shell knows it.
void on_download_finished(const std::string& url, const std::optional<std::string>& path,
                          bool succeeded);

// The destination remembered for a download of `url` that ended, oldest first (for tests: how
// many are still remembered).
std::size_t remembered_download_count();

// Marks a file as downloaded from the internet: the extended attribute
// user.com.apple.quarantine = quarantine_value(now). A failure is logged.
void mark_quarantined(const std::string& path);
// "0081;" + seconds since the epoch in lower-case hex, at least 8 digits + ";QUOV;".
std::string quarantine_value(std::int64_t unix_seconds);

// Whether a finished download is opened in its application (docx, pptx, xlsx, pdf in any case)
// rather than shown in the file manager.
bool opens_directly(const std::string& path);

}  // namespace quov
