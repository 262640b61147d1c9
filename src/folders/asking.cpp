/*
 * Answers a question about a deal folder by searching it, picking passages, sending them with the
 * question and storing the result as a turn. With sources, the order is fixed: check availability,
 * log what will be sent, upload, ask, remove the upload. A failure before the question is sent
 * stops the steps after it, so nothing is uploaded without its log rows written. The time the
 * folder was added is read at the start and handed to both the log and the turn, which ties them
 * to the folder first asked about. Database work for the question and the log runs on the blocking
 * pool.
 */
#include "folders/asking.h"

#include "base/log.h"
#include "base/tasks.h"
#include "base/unicode_text.h"
#include "base/url.h"
#include "core/api_calls.h"
#include "folders/index.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <map>

namespace quov {
namespace {

using nlohmann::json;

constexpr char kAskTarget[] = "quov_desktop::folders::ask";
constexpr char kLabelForm[] = "{} · {}";
constexpr std::string_view kEllipsis = "…";
constexpr char kAskKeyForm[] = "desktop-{}-{}-{}";
constexpr char kPassagePath[] = "/api/desktop/passages/{}";
constexpr char kSentNotRecorded[] = "could not record passages before sending them: {}";
constexpr char kNotDeletedEarly[] =
    "passages were not deleted early (they expire within the hour): {}";
constexpr char kSynchronousFull[] = "PRAGMA synchronous = FULL";
constexpr std::uint16_t kForbidden = 403;

// Tells apart keys made in the same process at the same clock reading; atomic because tasks may
// ask at the same time.
std::atomic<std::uint64_t> ask_key_counter{0};

ApiRequest passages_request(HttpMethod method, std::string path) {
    ApiRequest request;
    request.method = method;
    request.path = std::move(path);
    request.time_limit = kAskRequestLimit;
    return request;
}

AskFailure failure_before_acceptance(const ApiError& error) {
    return AskFailure{api_error_code(error), false};
}

Result<std::string, ApiError> read_held(ApiResult<ApiResponse> answer) {
    auto object = json_object_from_answer(kPassagesPath, std::move(answer));
    if (!object) return object.error();
    AnswerFields fields(*object);
    std::string handle = fields.text("handle");
    if (fields.problem()) return unreadable_answer(kPassagesPath, *fields.problem());
    return handle;
}

// One row per source, holding the full passage text and not just a reference, so the log shows
// what was sent even if the folder's files change later.
std::vector<SentEntry> sent_rows(const std::vector<Source>& sources, const std::string& question,
                                 FolderId folder) {
    std::vector<SentEntry> rows;
    rows.reserve(sources.size());
    for (const Source& source : sources) {
        rows.push_back(SentEntry{unix_now(), folder, question, source.file,
                                 locator_label(source.unit, source.page, source.name),
                                 source.text});
    }
    return rows;
}

// The blocking task's own failure is its code, without the log line of a failed write; so is a
// folder that is no longer the one asked about, since nothing failed there.
Result<std::monostate, AskFailure> log_before_sending(std::vector<SentEntry> rows,
                                                      std::optional<std::int64_t> folder_added_at) {
    // The rows are moved into the task, so it owns them and depends on nothing in this stack
    // frame.
    auto writing = spawn_blocking_for(
        [rows = std::move(rows), folder_added_at] { return record_sent(rows, folder_added_at); });
    Result<void> written;
    try {
        // get() waits for the write and rethrows what the task threw. That wait is what keeps the
        // upload from starting before the rows are written.
        written = writing.get();
    } catch (const std::exception& error) {
        return AskFailure{error.what(), false};
    } catch (...) {
        return AskFailure{kBlockingTaskFailed, false};
    }
    if (!written && written.error_text() == kUnknownFolder)
        return AskFailure{kUnknownFolder, false};
    if (!written) {
        log_error(kAskTarget, kSentNotRecorded, written.error_text());
        return AskFailure{kRejectLog, false};
    }
    return std::monostate{};
}

Result<std::string, AskFailure> upload(const std::vector<Source>& sources) {
    ApiRequest request = passages_request(HttpMethod::Post, kPassagesPath);
    request.json_body = upload_body(sources);
    auto answer = api_request(request);
    // The account may be refused here although the availability check passed. A 403 gets the same
    // code as a negative check, so callers have one code to handle for both.
    if (!answer && answer.error().kind == ApiErrorKind::Server &&
        answer.error().status == kForbidden) {
        return AskFailure{kRejectNotAvailable, false};
    }
    if (!answer) return failure_before_acceptance(answer.error());
    auto handle = read_held(std::move(answer));
    if (!handle) return failure_before_acceptance(handle.error());
    return std::move(handle.value());
}

// A failed removal is only logged: the question has already ended by then, and its result must not
// change because of this.
void remove_early(const std::string& handle) {
    auto removed = api_request(passages_request(
        HttpMethod::Delete, fmt::format(kPassagePath, encode_path_segment(handle))));
    if (!removed) log_info(kAskTarget, kNotDeletedEarly, api_error_debug(removed.error()));
}

AskOutcome outcome_of(AskAnswer answer) {
    AskOutcome outcome;
    outcome.answer = answer.progress.answer.value_or("");
    outcome.conversation_id = std::move(answer.started.conversation_id);
    // The link from the final progress answer wins; the one given at acceptance is used only if
    // that is missing.
    outcome.conversation_url = answer.progress.conversation_url
                                   ? std::move(answer.progress.conversation_url)
                                   : std::move(answer.started.conversation_url);
    outcome.partial = answer.progress.partial;
    return outcome;
}

}  // namespace

// Takes hits in the order given, so earlier ones get the room first. The count limit ends the
// loop, while the per-file and size limits only skip a hit, so later ones still get their chance.
std::vector<Source> pick_passages(const std::vector<PassageHit>& hits) {
    std::vector<Source> picked;
    std::map<std::string, std::size_t> per_file;
    std::size_t chars = 0;
    for (const PassageHit& hit : hits) {
        if (picked.size() == kAskPassages) break;
        if (per_file[hit.file] == kAskPassagesPerFile) continue;
        const std::size_t length = count_chars(hit.text);
        // With 23,500 characters picked, a hit of 800 would make 24,300 and is skipped, but a
        // following one of 400 still fits at 23,900. Reaching exactly 24,000 is allowed. A skipped
        // hit changes neither the total nor the file's count.
        if (chars + length > kAskPassageChars) continue;
        chars += length;
        ++per_file[hit.file];
        // The number comes from the size before the push, so the sources run 1, 2, 3 without gaps
        // even when hits were skipped.
        picked.push_back(
            Source{picked.size() + 1, hit.file, hit.unit, hit.number, hit.name, hit.text});
    }
    return picked;
}

std::string passage_label(const Source& source) {
    const std::string label = fmt::format(kLabelForm, file_name_of(source.file),
                                          locator_label(source.unit, source.page, source.name));
    // Counted in characters, not bytes, so a multi-byte character is not cut apart. A label of 300
    // keeps its first 279, and the ellipsis brings it to exactly 280.
    if (count_chars(label) <= kPassageLabelChars) return label;
    return std::string(first_chars(label, kPassageLabelChars - 1)) + std::string(kEllipsis);
}

std::string upload_body(const std::vector<Source>& sources) {
    json passages = json::array();
    for (const Source& source : sources) {
        passages.push_back(json{{"source", passage_label(source)}, {"text", source.text}});
    }
    return json{{"passages", std::move(passages)}}.dump(-1, ' ', false,
                                                        json::error_handler_t::replace);
}

std::string next_ask_key() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A system clock set before 1970 gives a negative count, which is written as 0 to keep a minus
    // sign out of the key. The process id and the counter still tell such keys apart.
    return fmt::format(kAskKeyForm, nanos < 0 ? 0 : nanos, ::getpid(), ask_key_counter++);
}

// Success means that the service said yes. A failed request or an unreadable answer comes back as
// its own API error code, and only a clear no gives the not_available code.
Result<std::monostate, AskFailure> passages_available() {
    auto answer = api_request(passages_request(HttpMethod::Get, kAvailablePath));
    if (!answer) return failure_before_acceptance(answer.error());
    auto object = json_object_from_answer(kAvailablePath, std::move(answer));
    if (!object) return failure_before_acceptance(object.error());
    AnswerFields fields(*object);
    const bool available = fields.flag("available");
    if (fields.problem())
        return failure_before_acceptance(unreadable_answer(kAvailablePath, *fields.problem()));
    if (!available) return AskFailure{kRejectNotAvailable, false};
    return std::monostate{};
}

Result<std::optional<std::int64_t>> read_folder_added_at(FolderId folder) {
    auto db = folder_index();
    if (!db) return db.error();
    return folder_added_at(db->get(), folder);
}

Result<std::vector<PassageHit>> search_for_ask(FolderId folder, std::string_view question) {
    auto db = folder_index();
    if (!db) return db.error();
    return search_passages(db->get(), folder, question, kAskSearchHits);
}

Result<void> record_sent(const std::vector<SentEntry>& rows,
                         std::optional<std::int64_t> folder_added_at) {
    // The synchronous setting belongs to one SQLite connection, so it has to be set on this one
    // before the insert, on every call.
    auto db = folder_index();
    if (!db) return db.error();
    // With the store's usual NORMAL, a power cut just after the upload could lose the record of
    // what left the computer; FULL makes each committed row durable before the upload begins.
    if (auto durable = exec_sql(db->get(), kSynchronousFull); !durable) return durable;
    return insert_sent_rows(db->get(), rows, folder_added_at);
}

Result<AskOutcome, AskFailure> ask_with_passages(const std::optional<std::string>& conversation_id,
                                                 const std::string& question_for_service,
                                                 const std::string& question_for_log,
                                                 const std::vector<Source>& sources,
                                                 FolderId folder,
                                                 std::optional<std::int64_t> folder_added_at) {
    // Stays empty without sources, and the question then goes out with no context attached and
    // nothing to remove afterwards.
    std::optional<std::string> handle;
    if (!sources.empty()) {
        if (auto available = passages_available(); !available) return available.error();
        auto logged =
            log_before_sending(sent_rows(sources, question_for_log, folder), folder_added_at);
        if (!logged) return logged.error();
        auto held = upload(sources);
        if (!held) return held.error();
        handle = std::move(held.value());
    }
    auto answer = ask_service_and_wait(
        ServiceQuestion{conversation_id, question_for_service, next_ask_key(), handle});
    // Comes before the answer is examined, so the upload is removed after a failure or timeout as
    // well as after success.
    if (handle) remove_early(*handle);
    if (!answer) return answer.error();
    return outcome_of(std::move(answer.value()));
}

Result<nlohmann::ordered_json> ask_deal_folder(FolderId folder, std::string_view question,
                                               const std::optional<std::string>& conversation_id) {
    const std::string trimmed(trim_white(question));
    // Length is measured after trimming, so surrounding blanks do not count: 8,000 characters pass
    // and 8,001 are rejected. This happens before any database or network work.
    if (trimmed.empty() || count_chars(trimmed) > kQuestionChars) return fail(kRejectQuestion);
    // Read before the search and the long wait for the service. If the folder is removed meanwhile
    // and its id is given to another, this time no longer matches, and record_sent refuses the
    // rows.
    auto added_at = wait_on_blocking_pool([folder] { return read_folder_added_at(folder); });
    if (!added_at) return added_at.error();
    auto hits =
        wait_on_blocking_pool([folder, trimmed] { return search_for_ask(folder, trimmed); });
    if (!hits) return hits.error();
    // No hits leave this list empty, which is not an error: the question is still asked, just
    // without passages.
    const auto sources = pick_passages(*hits);
    // The text sent and the text logged are separate parameters; here both are the trimmed
    // question.
    auto outcome = ask_with_passages(conversation_id, trimmed, trimmed, sources, folder, *added_at);
    if (!outcome) return fail(outcome.error().code);
    // Reached only with a final answer, so a failed question leaves no turn behind. The turn keeps
    // the same sources that were uploaded, with their numbers.
    auto turn = store_turn(NewTurn{folder, kTurnKindQuestion, trimmed, outcome->answer, sources,
                                   outcome->conversation_id, outcome->conversation_url,
                                   outcome->partial, *added_at});
    if (!turn) return turn.error();
    return write_turn_view(turn_view(std::move(turn.value())));
}

}  // namespace quov
