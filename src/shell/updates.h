// Keeping the program up to date from the chosen region's feed: versions and the release
// manifest, one check (quiet from the loop, interactive from the menu) with its dialogs and its
// one-prompt-at-a-time rule, and the loop (30 s after start, then 6 h after each check ends).
// The feed, the installation and the restart go through a facility a test may replace.
// Log records go to quov_desktop::updates.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quov {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr auto kFirstUpdateCheck = std::chrono::seconds(30);
inline constexpr auto kUpdateCheckInterval = std::chrono::seconds(21'600);

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;
    bool operator==(const SemVer&) const = default;
};

Result<SemVer> parse_semver(std::string_view text);
// Any difference counts, lower versions and build metadata included.
bool version_differs(const SemVer& offered, const SemVer& running);

struct UpdateOffer {
    std::string version;
    std::string url;
    std::string signature;
};

struct NoUpdate {};
using UpdateCheck = std::variant<NoUpdate, UpdateOffer>;

// The manifest's offer for this platform: its `platforms` entry, else the top-level url and
// signature. The URL must be https (a test build also takes http://127.0.0.1).
Result<UpdateOffer> parse_manifest(std::string_view json);
bool is_allowed_download_url(std::string_view url);

struct FeedAnswer {
    long status = 0;
    std::string body;
};

// What a check asks of the world.
struct UpdateFacility {
    std::function<Result<FeedAnswer>(const std::string& feed_url)> fetch_feed{};
    // Download, verify against the built-in key, install beside the running program.
    std::function<Result<void>(const UpdateOffer& offer)> install{};
    // Ends this process the orderly way and starts the installed version.
    std::function<void()> restart{};
};

// Replaces the members that are set.
void set_update_facility(const UpdateFacility& facility);

// The feed's answer judged against the running version.
Result<UpdateCheck> judge_feed_answer(const FeedAnswer& answer, std::string_view running);

void check_for_update(bool interactive);
// Starts an interactive check as a task; the caller does not wait.
void start_interactive_update_check();
// Never returns: run it as a task.
void update_loop();

// The running version (the one the user agent carries).
std::string_view running_version();

// Test controls: forget the declined version and clear the prompt flag.
void reset_update_state();
bool update_prompt_is_open();

}  // namespace quov
