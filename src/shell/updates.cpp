/*
 * Checks the update feed, asks the user about an offer and installs it. check_for_update runs the
 * whole sequence on its calling thread, quietly from update_loop or with dialogs from
 * start_interactive_update_check. It waits there until the prompt is answered, so it must not run
 * on a thread that the dialog needs for its answer. Checks can overlap, and they share the
 * facility, the flag of the open prompt and the declined version; the first and last have their
 * own locks, and the flag is atomic.
 */
#include "shell/updates.h"

#include "base/log.h"
#include "base/tasks.h"
#include "base/url.h"
#include "core/region.h"
#include "core/settings.h"
#include "core/ui_texts.h"
#include "platform/dialogs.h"
#include "platform/message_dialog.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quov {
namespace {

constexpr std::string_view kTarget = "quov_desktop::updates";
constexpr std::string_view kVersionField = "{version}";
constexpr std::string_view kNoPlatform = "the update manifest has no entry for linux-x86_64";
constexpr std::string_view kHttpsOnly = "the update's address is not https: {}";

std::mutex facility_lock;
UpdateFacility the_facility;

// Set by the check that opens the prompt, and cleared after a refusal or a failed install. After a
// successful install it stays set, so no second prompt appears before the restart.
std::atomic<bool> update_prompt_open{false};
std::mutex declined_lock;
// The version last refused, held in memory only: background checks stay silent about it until
// another version is offered or the program restarts.
std::optional<std::string> declined_update;

// Hands out a copy, so a long download or install runs without holding the lock.
UpdateFacility facility() {
    std::lock_guard guard(facility_lock);
    return the_facility;
}

bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a pre-release without
// leading zeros.
bool valid_identifiers(std::string_view s, bool pre_release) {
    if (s.empty()) return false;
    for (std::size_t start = 0;;) {
        std::size_t dot = s.find('.', start);
        // Without a further dot the length is huge and substr takes the rest. "a..b" and "a." both
        // yield an empty part and are refused.
        std::string_view part = s.substr(start, dot - start);
        if (part.empty()) return false;
        for (char c : part)
            if (!is_identifier_char(c)) return false;
        // So "rc.0" and "rc.0a" pass but "rc.01" does not; in build metadata "01" is allowed.
        if (pre_release && is_digits(part) && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool parse_number(std::string_view s, std::uint64_t& out) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    // from_chars reports a number beyond 64 bits as an error, so 18446744073709551616 is refused
    // instead of wrapping round.
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
    return error == std::errc() && end == s.data() + s.size();
}

// The result points into `object` and is valid only as long as that lives unchanged. A missing
// member and one that is not a string both give null.
const nlohmann::json* text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &*it;
}

void show_dialog(web::MessageKind kind, std::string_view title, std::string message) {
    web::show_message_dialog(kind, std::string(title), std::move(message));
}

// The prompt's answer, handed from the dialog to the waiting check. When the check has stopped
// waiting the answer has nowhere to go.
struct PromptAnswer {
    std::mutex lock;
    std::condition_variable arrived;
    std::optional<bool> install;
    bool closed = false;
};

void on_update_answer(const std::shared_ptr<PromptAnswer>& channel, bool install) {
    std::lock_guard guard(channel->lock);
    if (channel->closed) {
        log_warn(kTarget, "update answer arrived after the check ended");
        return;
    }
    channel->install = install;
    channel->arrived.notify_all();
}

bool ask_to_install(const UpdateOffer& offer) {
    const UiTexts& t = ui_texts();
    dialogs::Question question;
    question.kind = dialogs::QuestionKind::Info;
    question.title = t.update_available;
    question.message = fill_field(t.update_ready, kVersionField, offer.version);
    question.confirm = t.install_and_restart;
    question.cancel = t.later;
    // Shared by this function and the callback, so the callback can still lock it after this
    // function has returned.
    auto channel = std::make_shared<PromptAnswer>();
    dialogs::ask(question, [channel](bool confirmed) { on_update_answer(channel, confirmed); });
    std::unique_lock lock(channel->lock);
    // The condition is tested before sleeping as well, so an answer that came before the wait is
    // not missed, and a spurious wake-up does not end it.
    channel->arrived.wait(lock, [&] { return channel->install.has_value(); });
    // Set while the lock is still held, so a later answer finds the channel closed and is only
    // logged.
    channel->closed = true;
    return *channel->install;
}

void install_offer(const UpdateOffer& offer) {
    log_info(kTarget, "installing QUOV {}", offer.version);
    UpdateFacility f = facility();
    // A missing installer becomes an ordinary failure and takes the same path to the log and the
    // dialog.
    Result<void> installed = f.install ? f.install(offer) : Result<void>(fail("no updater"));
    if (installed) {
        if (f.restart) f.restart();
        return;
    }
    log_error(kTarget, "update install failed: {}", installed.error_text());
    const UiTexts& t = ui_texts();
    show_dialog(web::MessageKind::Error, t.update_available, std::string(t.install_failed));
    // Cleared so that later checks can prompt again. The version is not recorded as declined, so a
    // background check offers it once more.
    update_prompt_open = false;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    auto refuse = [&] { return fail(fmt::format("not a semantic version: {}", text)); };
    SemVer v;
    std::string_view rest = text;
    // The build part is cut off first because it may contain dashes: in "1.2.3+a-b" the dash does
    // not start a pre-release. "1.4.0-rc.1+7" gives build "7", pre-release "rc.1" and the numbers
    // 1, 4 and 0.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = rest.substr(plus + 1);
        if (!valid_identifiers(v.build, false)) return refuse();
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre = rest.substr(dash + 1);
        if (!valid_identifiers(v.pre, true)) return refuse();
        rest = rest.substr(0, dash);
    }
    std::size_t dot1 = rest.find('.');
    std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return refuse();
    if (!parse_number(rest.substr(0, dot1), v.major) ||
        !parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
        !parse_number(rest.substr(dot2 + 1), v.patch))
        return refuse();
    return v;
}

bool version_differs(const SemVer& offered, const SemVer& running) {
    // This tests equality, not order: with 1.3.0 running, an offered 1.2.0 counts as an update
    // too.
    return !(offered == running);
}

bool is_allowed_download_url(std::string_view url) {
    auto parts = split_url(url);
    if (!parts || !parts->host || parts->host->empty()) return false;
    if (parts->scheme == "https") return true;
#ifdef QUOV_TEST_BUILD
    // The fake service of the tests: this machine only.
    if (parts->scheme == "http" && *parts->host == "127.0.0.1") return true;
#endif
    return false;
}

Result<UpdateOffer> parse_manifest(std::string_view json) {
    // With exceptions turned off, malformed JSON gives a discarded value, which the next line
    // tests for.
    nlohmann::json manifest = nlohmann::json::parse(json, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return fail("the update manifest is not a JSON object");
    const nlohmann::json* version = text_member(manifest, "version");
    if (!version) return fail("the update manifest has no version");
    // The address and signature are read from the platform's entry if there is one, else from the
    // top level, so a flat manifest works too. The version always comes from the top level.
    const nlohmann::json* entry = &manifest;
    if (auto platforms = manifest.find("platforms");
        platforms != manifest.end() && platforms->is_object()) {
        if (auto mine = platforms->find(kUpdatePlatform); mine != platforms->end()) entry = &*mine;
    }
    const nlohmann::json* url = entry->is_object() ? text_member(*entry, "url") : nullptr;
    const nlohmann::json* signature =
        entry->is_object() ? text_member(*entry, "signature") : nullptr;
    if (!url || !signature) return fail(std::string(kNoPlatform));
    UpdateOffer offer{version->get<std::string>(), url->get<std::string>(),
                      signature->get<std::string>()};
    if (!is_allowed_download_url(offer.url))
        return fail(fmt::format(fmt::runtime(kHttpsOnly), offer.url));
    return offer;
}

Result<UpdateCheck> judge_feed_answer(const FeedAnswer& answer, std::string_view running) {
    if (answer.status == 204) return UpdateCheck{NoUpdate{}};
    if (answer.status < 200 || answer.status > 299)
        return fail(fmt::format("the update feed answered {}", answer.status));
    // A success status with an empty body means no update, just like 204.
    if (answer.body.empty()) return UpdateCheck{NoUpdate{}};
    auto offer = parse_manifest(answer.body);
    if (!offer) return offer.error();
    auto offered = parse_semver(offer->version);
    if (!offered) return offered.error();
    auto current = parse_semver(running);
    if (!current) return current.error();
    if (!version_differs(*offered, *current)) return UpdateCheck{NoUpdate{}};
    return UpdateCheck{std::move(*offer)};
}

void set_update_facility(const UpdateFacility& f) {
    std::lock_guard guard(facility_lock);
    // Functions left empty in `f` keep their present value, so a caller can replace one alone;
    // nothing can be unset this way.
    if (f.fetch_feed) the_facility.fetch_feed = f.fetch_feed;
    if (f.install) the_facility.install = f.install;
    if (f.restart) the_facility.restart = f.restart;
}

std::string_view running_version() {
    return QUOV_VERSION;
}

void check_for_update(bool interactive) {
    const UiTexts& t = ui_texts();
    auto region = load_settings().region;
    if (!region) {
        if (interactive)
            show_dialog(web::MessageKind::Info, t.check_for_updates,
                        std::string(t.choose_region_first));
        return;
    }
    UpdateFacility f = facility();
    auto fetched = f.fetch_feed ? f.fetch_feed(region_update_feed_url(*region))
                                : Result<FeedAnswer>(fail("no updater"));
    // A failed fetch passes its error on, so network, status, manifest and version errors share
    // one log line and one dialog.
    auto checked = fetched ? judge_feed_answer(*fetched, running_version())
                           : Result<UpdateCheck>(fetched.error());
    if (!checked) {
        log_warn(kTarget, "update check failed: {}", checked.error_text());
        if (interactive)
            show_dialog(web::MessageKind::Warning, t.update_check_failed,
                        std::string(t.check_connection));
        return;
    }
    const auto* offer = std::get_if<UpdateOffer>(&*checked);
    if (!offer) {
        if (interactive)
            show_dialog(web::MessageKind::Info, t.up_to_date,
                        fill_field(t.latest_version, kVersionField, running_version()));
        return;
    }
    // Only background checks respect an earlier refusal; someone who asks from the menu is offered
    // the same version again.
    if (!interactive) {
        std::lock_guard guard(declined_lock);
        if (declined_update == offer->version) return;
    }
    // exchange tests and claims the flag in one step, so of two checks arriving together only one
    // prompts. The declined test comes earlier because its return would otherwise leave the flag
    // set.
    if (update_prompt_open.exchange(true)) {
        log_info(kTarget, "an update prompt is already open");
        return;
    }
    if (!ask_to_install(*offer)) {
        {
            std::lock_guard guard(declined_lock);
            declined_update = offer->version;
        }
        update_prompt_open = false;
        return;
    }
    install_offer(*offer);
}

void start_interactive_update_check() {
    // The check waits for the network and for the user's answer, so it gets a task of its own and
    // the caller returns at once.
    spawn([] { check_for_update(true); });
}

void update_loop() {
    sleep_for(kFirstUpdateCheck);
    for (;;) {
        check_for_update(false);
        // The pause starts when a check ends, so a prompt left unanswered also holds back the next
        // background check.
        sleep_for(kUpdateCheckInterval);
    }
}

void reset_update_state() {
    std::lock_guard guard(declined_lock);
    declined_update.reset();
    update_prompt_open = false;
}

bool update_prompt_is_open() {
    return update_prompt_open;
}

}  // namespace quov
