// A stand-in for the QUOV service and its web site, on 127.0.0.1, for tests only.
//
// - /api/ paths answer fixtures (the table in fake_service.cpp) once the request carries
//   "Authorization: Bearer <kFakeToken>", else 401.
// - Every failure on demand, by name (kFailures): for one path with `fail`, or at
//   /api/fail/<name> directly.
// - The site: /chat sets the sign-in cookie quov_token; /files/<name> is a download.
// - Control over HTTP for the program under test (another process): POST /fake/fail with the
//   query path=...&failure=..., POST /fake/slow?ms=<the delay of "slow" and "slow-body">,
//   POST /fake/reset, GET /fake/requests (what was asked, as JSON).
// - The deal-folder question paths: the availability check ({"available": true}), the upload of
//   passages (a fresh handle "held-<n>"), the question (one task per Idempotency-Key, in the
//   conversation the body names or a new one), the task's progress (a script of steps, see
//   `script_progress`) and the removal of an upload (204, or the status `set_delete_status` gives).
//   Control over HTTP: POST /fake/progress?steps=running,running,completed,
//   POST /fake/delete?status=500, POST /fake/store?path=<store file>, GET /fake/sent-counts.
// - The report paths: the task list (the next of a script of lists, the last one repeated), the
//   type names, each task's status and its files' bytes, by the ids as the raw target carries
//   them, form-decoded. Control over HTTP: POST /fake/reports with a JSON body {"tasks": [list
//   answers], "types": answer, "status": {id: answer}, "files": [{"task", "format", "bytes"
//   or "base64"}]}.
// - The morning brief (/api/me/brief: the day's window, or the week's for
//   pipeline_window_hours=168) and the records: the company "Acme Bio" with its paged lists
//   (30 drugs over two pages, deals, trials), the company "A/B" (only as A%252FB), the drug
//   "Acme Bio"/"AB-101"; any other record path is 404.
// - The chat paths: a task's event stream (GET /api/chat/tasks/<id>/stream?since=n) replays the
//   frames of its script whose `seq` is above `since`, then ends its connection as the script says;
//   a cancel (POST /api/chat/tasks/<id>/cancel) makes every later connection end with "cancelled";
//   GET /api/sessions/ answers a one-chat list unless `answer` sets another, and a session's own
//   path is set with `answer`. Control over HTTP: POST /fake/chat?task=<id>&endings=drop:40,end
//   (and gap_ms=<n>) with the frames as a JSON array of texts in the body, POST
//   /fake/answer?path=..&status=.. with the answer as the body.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quov::fake_service {

inline constexpr std::string_view kFakeToken = "fake-token-7f3a";

// The failures a path can be told to give: "401", "402", "403", "404", "409", "429", "500", "502",
// "503" (that status, a small JSON body), "slow" (the usual answer after the slow delay),
// "slow-body" (status and half the body at once, the rest after the slow delay), "not-json"
// (200 with a body that is no JSON), "empty" (200 without a body), "dropped" (200, the
// connection closed in the middle of the body), "huge" (200 with a JSON array of 200 MiB).
const std::vector<std::string_view>& failure_names();

// How a task's stream goes. Each connection writes the frames (JSON texts, each with its `seq`)
// above `since` as "data:" events, then ends as its entry of `endings` says (the last entry
// repeats): "end" (the body ends), "drop:<k>" (the connection closes after k bytes of this
// connection, even inside a character), "401", "silence" (nothing more, the connection held open
// for up to 10 s, or until the task is cancelled, which ends it with "cancelled"), "silence:<n>"
// (the same for up to n seconds); and, after
// only the first frame above `since`: "pause:<n>" (a transport_pause of n seconds), "oversized"
// (an event of more than 4 MiB that never ends). With a `gap` the frames go out one by one, that
// long apart, as a service writes an answer.
struct ChatStreamScript {
    std::vector<std::string> frames{R"({"seq":1,"type":"chunk","content":"Hello"})",
                                    R"({"seq":2,"type":"done"})"};
    std::vector<std::string> endings{"end"};
    std::chrono::milliseconds gap{0};
    std::size_t connections = 0;  // connections so far
    bool cancelled = false;
};

struct SeenRequest {
    std::string method;
    std::string path;
    std::string query;                           // as sent, without "?"
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string target;  // as sent: path and query, nothing decoded
};

class FakeService {
public:
    FakeService();  // listens on a free port of 127.0.0.1 at once
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const;
    std::string base_url() const;  // http://127.0.0.1:<port>

    // Answers `path` (any method) with the named failure from now on; false for an unknown name.
    bool fail(const std::string& path, std::string_view failure);
    // Answers `path` with this status and JSON body instead of the fixture.
    void answer(const std::string& path, int status, std::string body);
    void set_slow_delay(std::chrono::milliseconds delay);
    void reset();  // failures, answers and the record of requests

    std::vector<SeenRequest> requests() const;

    // The answers to progress requests, one step per request, the last one repeated: "running",
    // "completed" (an answer citing [L1] with a table), "completed-bare" (no `answer`, no
    // `partial`), "partial" (completed and cut short), "needs_input", "finished_without_text",
    // "Completed", "queued", "no-status", "401", "dropped" (200, then the connection closes).
    void script_progress(std::vector<std::string> steps);
    void set_delete_status(int status);
    // From now on each upload counts the rows of the `sent` table of this store file first.
    void watch_store(const std::string& store_path);
    // The `sent` rows counted at each upload, in order (-1: the store could not be read).
    std::vector<long long> sent_counts_at_uploads() const;

    // The answers of "/api/reports/tasks", one per request, the last one repeated ({"items":[]}
    // before any is set).
    void script_report_tasks(std::vector<std::string> answers);
    // The answer of "/api/reports/list" ({"services":[]} until set).
    void set_report_types(std::string answer);
    // The answer of "/api/reports/status/<id>" (404 for an id without one).
    void set_report_status(const std::string& task_id, std::string answer);
    // The bytes of "/api/reports/download/<id>/<format>" (404 for a file without them).
    void set_report_file(const std::string& task_id, const std::string& format, std::string bytes);

    void script_chat_stream(const std::string& task, ChatStreamScript script);
    std::size_t chat_stream_connections(const std::string& task) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quov::fake_service
