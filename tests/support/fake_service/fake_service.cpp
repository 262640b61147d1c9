#include "fake_service.h"

#include <httplib.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quov::fake_service {

namespace {

constexpr char kJson[] = "application/json";
constexpr char kHtml[] = "text/html; charset=utf-8";

// The service's fixed answers, by path. Later features add their paths here.
struct Fixture {
    std::string_view path;
    std::string_view body;
};
// Matched on the whole decoded path, after the routes have declined. The body also serves as the
// usual one when a failure such as "slow" is set for the path.
constexpr Fixture kFixtures[] = {
    {"/api/auth/me", R"({"id":"u-1","email":"ana@example.com","name":"Ana Lima","plan":"team"})"},
    {"/api/credits/balance", R"({"balance":120,"unlimited":false})"},
    {"/api/search/global", R"({"results":[]})"},
    {"/api/sessions/",
     R"([{"id":"conv-7","title":"Phase 3 bispecifics","updated_at":"2026-03-01T09:00:00Z"}])"},
};

// Each name is the status itself: give_failure turns the text into the number, so an entry here
// has to be numeric.
constexpr std::string_view kStatusFailures[] = {"401", "402", "403", "404", "409",
                                                "429", "500", "502", "503", "422"};

// This path also begins with kPassagePrefix; ask_route tells them apart by method, GET here and
// DELETE there.
constexpr std::string_view kAvailablePath = "/api/desktop/passages/available";
constexpr std::string_view kPassagesPath = "/api/desktop/passages";
constexpr std::string_view kPassagePrefix = "/api/desktop/passages/";
constexpr std::string_view kAskPath = "/api/chat/ask";
constexpr std::string_view kProgressPrefix = "/api/chat/ask/";
constexpr std::string_view kCompletedAnswer =
    "The upfront payment is USD 20 million [L1].\n\n| Term | Value |\n|---|---|\n"
    "| Upfront | USD 20 million |\n";

// The morning brief: the day's window (the loop, the Today card) and the week's (brief.html).
constexpr std::string_view kBriefPath = "/api/me/brief";
// The entries differ on purpose in what they hold: one is full, one has an empty opportunity name
// and no event type, one has an empty project name.
constexpr std::string_view kDayBrief = R"({
  "counts": {"pipeline_changes": 3, "recent_signals": 1, "watched_catalysts": 0},
  "pipeline_changes": [
    {"opportunity_name": "Acme licence", "project_name": "AB-101", "event_type": "stage_changed"},
    {"opportunity_name": "", "project_name": "Beta"},
    {"opportunity_name": "Gamma option", "project_name": ""}
  ],
  "recent_signals": [{"title": "Acme Bio raises a Series C"}],
  "watched_catalysts": []
})";
// The two changes write created_at in different forms, one with a blank between day and time, one
// with "T" and "Z".
constexpr std::string_view kWeekBrief = R"({
  "counts": {"pipeline_changes": 2, "recent_signals": 1, "watched_catalysts": 1},
  "pipeline_changes": [
    {"opportunity_name": "Acme licence", "project_name": "AB-101", "event_type": "stage_changed",
     "created_at": "2026-03-05 09:12:00"},
    {"project_name": "Alpha", "event_type": "note-added", "created_at": "2026-03-04T10:00:00Z"}
  ],
  "recent_signals": [{"title": "Acme Bio raises a Series C", "body": "USD 120m led by a fund.",
                      "occurred_at": "2026-03-05", "source_url": "https://news.example.com/acme"}],
  "watched_catalysts": [{"company": "Acme Bio", "asset": "AB-101", "event": "Phase 2 readout",
                         "phase": "Phase 2", "indication": "NSCLC", "date": "Q3 2026"}],
  "stale_opportunities": [{"name": "Delta deal", "stage": "dd", "counterparty": "Delta Pharma",
                           "last_updated": "2026-01-10"}]
})";

// Records by the path as sent (req.target: cpp-httplib decodes req.path, which would hide a
// slash encoded twice), and their paged lists: 30 drugs over two pages, the deals and trials on
// one page each.
constexpr std::string_view kRecordPrefixes[] = {"/api/companies/", "/api/assets/", "/api/deals/",
                                                "/api/clinical/", "/api/ip/"};
// In a raw string the \n between the two pipeline names stays a backslash and an "n"; the JSON
// parser of the client makes the line break of it.
constexpr std::string_view kAcmeCompany = R"({
  "客户名称": "Acme Bio", "name_i18n": "Acme Bio Inc.", "英文名": "Acme Bio", "中文名": "艾克姆生物",
  "客户类型": "Biotech", "所处国家": "美国", "Ticker": "ACME", "疾病领域": "肿瘤",
  "核心产品的阶段": "Phase 2", "市值/估值": "1200", "网址": "https://acme.example.com/",
  "主要核心pipeline的名字": "AB-101\nAB-202"
})";
// The name holds a slash, so record_route finds this company under a target where the slash is
// encoded twice.
constexpr std::string_view kSlashCompany = R"({"客户名称": "A/B", "所处国家": "中国"})";
// The deal keys hold ")", so these texts need a delimiter of their own.
constexpr std::string_view kAcmeDrug = R"json({
  "资产名称": "AB-101", "name_i18n": "AB-101", "所属客户": "Acme Bio", "临床阶段": "Phase 2",
  "靶点": "['KRAS', 'G12C']", "适应症": "Solid Tumor|Melanoma", "内部代号": "AB101",
  "资产代号": "ACM-1", "资产描述": "A KRAS inhibitor.",
  "relations": {"organizations": [
    {"canonical_name": "Acme Bio", "role": "owner", "territory": "Global", "entity_subtype": "company"},
    {"canonical_name": "Beta Pharma", "role": "licensee", "territory": "China"}]},
  "linked_deals": [{"交易名称": "Acme-Beta licence", "买方公司": "Beta Pharma", "卖方/合作方": "Acme Bio",
                    "交易类型": "License", "首付款($M)": "300", "交易总额($M)": "2600",
                    "宣布日期": "2025-01-02"}],
  "regulatory_events": [{"event_type": "ind_cleared", "registry_source": "FDA", "registry_key": "IND-1",
                         "event_date": "2024-05-01"}]
})json";
// The same deal as in the drug's linked_deals above; a change to one needs the same change in the
// other to keep the records in agreement.
constexpr std::string_view kAcmeDeals = R"json({"items": [
  {"交易名称": "Acme-Beta licence", "买方公司": "Beta Pharma", "卖方/合作方": "Acme Bio",
   "交易类型": "License", "首付款($M)": "300", "交易总额($M)": "2600", "宣布日期": "2025-01-02"}],
  "total": 1, "total_pages": 1})json";
constexpr std::string_view kAcmeTrials = R"([
  {"试验ID": "NCT0001", "记录ID": "CT-1", "资产名称": "AB-101", "适应症": "NSCLC", "数据状态": "进行中",
   "临床期次": "Phase 2"}])";
// The list's names and page count are computed from these two in drug_list_page: 30 drugs at 25 a
// page make pages of 25 and 5.
constexpr int kDrugListTotal = 30;
constexpr int kDrugListPageSize = 25;

constexpr std::string_view kSignInPage = R"(<!doctype html>
<html><head><title>QUOV sign-in</title></head>
<body><h1 id="state">Signed in</h1></body></html>)";

constexpr std::string_view kFrontPage = R"(<!doctype html>
<html><head><title>QUOV</title></head>
<body><h1>QUOV</h1>
<a id="sign-in" href="/chat">Sign in</a>
<a id="download" href="/files/fake-report.csv" download>Download</a>
</body></html>)";

// Sent for whatever name is asked for under /files/; the name changes the Content-Disposition
// header and not the bytes.
constexpr std::string_view kDownloadBody = "company,deal\nAcme Bio,licence\n";

}  // namespace

// Shared by the server's threads and the test's. The lock guards the fields below it; server and
// thread are used without it, and port is written once, before the serving thread starts.
struct FakeService::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex lock;
    std::map<std::string, std::string> failures;  // path -> failure name
    // Status and body by decoded path, without the query and whatever the method. A failure set
    // for the same path goes first, but borrows the body from here.
    std::map<std::string, std::pair<int, std::string>> answers;
    // Used by "slow" and "slow-body". reset_state leaves it as it was last set.
    std::chrono::milliseconds slow_delay{1500};
    std::vector<SeenRequest> seen;
    // One step for each progress poll, with the last one repeated once the list has run out.
    std::vector<std::string> progress_steps{"completed"};
    // Counts the polls of all tasks together, so two tasks polled in turn walk through one list of
    // steps.
    std::size_t progress_polls = 0;
    int delete_status = 204;
    // While this is empty, uploads count nothing.
    std::string store_path;
    // One entry for each upload that came while store_path was set, -1 where the store could not
    // be read.
    std::vector<long long> sent_counts;
    // Task id by Idempotency-Key, so that a question sent again under its key gets the task it got
    // before.
    std::map<std::string, std::string> tasks_by_key;
    int uploads = 0;
    int conversations = 0;
    std::vector<std::string> report_tasks;
    std::size_t report_task_polls = 0;
    std::string report_types;
    std::map<std::string, std::string> report_status;
    // Keyed by task id and format, both in decoded form.
    std::map<std::pair<std::string, std::string>, std::string> report_files;
    std::map<std::string, ChatStreamScript> chat_streams;  // by task id
    // Set once, by the destructor, and not cleared by a reset; the waits in hold and in the
    // streams look at it to end early.
    bool stopping = false;
};

namespace {

using State = FakeService::State;

// Callers may pass a body with any status; for 204 and 304 it is dropped here, which ask_route
// relies on for its delete answer.
void json_answer(httplib::Response& res, int status, std::string_view body) {
    res.status = status;
    if (status == 204 || status == 304) return;  // these answers never carry a body
    res.set_content(std::string(body), kJson);
}

// A JSON array of 200 MiB and a little more, made as it is sent: "[", many 64 KiB texts each
// followed by a comma, "0]".
void give_huge_answer(httplib::Response& res) {
    // The sizes must agree with the length announced below: 3200 pieces of 65536 bytes are
    // 209715200 bytes, and "[" and "0]" add 3.
    constexpr std::size_t kPiece = 64 * 1024;
    constexpr std::size_t kPieces = 3200;
    // A piece is a quote, 65533 letters, a quote and a comma, exactly kPiece bytes. It is shared
    // with the provider, which is called after this function has returned.
    auto piece = std::make_shared<std::string>("\"" + std::string(kPiece - 3, 'x') + "\",");
    res.status = 200;
    res.set_content_provider(1 + kPieces * kPiece + 2, kJson,
                             [piece](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The provider is called again with the number of bytes sent so
                                 // far: 0 gives "[", then 1, 65537 and so on give a piece each.
                                 if (offset == 0) return sink.write("[", 1);
                                 if (offset < 1 + kPieces * kPiece)
                                     return sink.write(piece->data(), piece->size());
                                 // The "0" follows the last piece's comma; without an element
                                 // there the array would not be valid JSON.
                                 return sink.write("0]", 2);
                             });
}

// Holds an answer back for `delay`, or until the service stops: a hold may outlast the test.
void hold(State& state, std::chrono::milliseconds delay) {
    // A steady clock, so that a change of the system time neither stretches nor cuts the hold.
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        {
            // Locked for the look at the flag and released before the sleep, so that other
            // requests and the destructor can get in between.
            std::lock_guard guard(state.lock);
            if (state.stopping) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Writes the answer for one name of failure_names. usual_body is what the path would have said:
// the slow failures and "dropped" send it, the others replace it.
void give_failure(State& state, std::string_view failure, std::string_view usual_body,
                  httplib::Response& res) {
    std::chrono::milliseconds delay;
    {
        // The delay is copied out because hold takes the same lock, and this mutex cannot be taken
        // twice by one thread.
        std::lock_guard guard(state.lock);
        delay = state.slow_delay;
    }
    if (std::find(std::begin(kStatusFailures), std::end(kStatusFailures), failure) !=
        std::end(kStatusFailures)) {
        json_answer(res, std::stoi(std::string(failure)), R"({"error":"fake failure"})");
    } else if (failure == "slow") {
        hold(state, delay);
        json_answer(res, 200, usual_body);
    } else if (failure == "slow-body") {
        // The view may point at a string of the caller's that is gone by the time the provider
        // runs, hence the copy.
        auto body = std::make_shared<std::string>(usual_body);
        res.set_content_provider(
            body->size(), kJson,
            [&state, body, delay](size_t offset, size_t, httplib::DataSink& sink) {
                // For {"ok":true}, 11 bytes, the first call sends 5 at once; the second, at offset
                // 5, waits and sends the other 6. The head and half the body thus arrive on time.
                size_t half = body->size() / 2;
                if (offset == 0) {
                    sink.write(body->data(), half);
                } else {
                    hold(state, delay);
                    sink.write(body->data() + offset, body->size() - offset);
                }
                return true;
            });
    } else if (failure == "not-json") {
        res.status = 200;
        // The content type still says JSON, so a client learns of the failure by parsing and not
        // from the headers.
        res.set_content("<html>gateway page</html>", kJson);
    } else if (failure == "empty") {
        res.status = 200;
        res.set_content("", kJson);
    } else if (failure == "huge") {
        give_huge_answer(res);
    } else if (failure == "dropped") {
        // The length promises 1000 bytes more than there are. The whole usual body is sent first,
        // then the connection closes, so a client that ignores the length sees a complete text.
        auto body = std::make_shared<std::string>(usual_body);
        res.set_content_provider(body->size() + 1000, kJson,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // closes the connection
                                     sink.write(body->data(), body->size());
                                     return true;
                                 });
    }
}

// Gives -1 when the store cannot be opened or has no readable "sent" table, which keeps a failed
// look apart from a count of 0.
long long count_sent_rows(const std::string& store_path) {
    sqlite3* db = nullptr;
    long long count = -1;
    // Opened for reading, so that a missing store is not created by the look at it.
    if (sqlite3_open_v2(store_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sent", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            count = sqlite3_column_int64(stmt, 0);
        }
        // Runs after a failed prepare too: the statement is then null, which SQLite accepts.
        sqlite3_finalize(stmt);
    }
    // SQLite can hand out a handle even when opening failed, so closing is not tied to success.
    sqlite3_close(db);
    return count;
}

// Records how many rows the store's "sent" table held when the upload came in, then answers with a
// new handle.
void answer_upload(State& state, httplib::Response& res) {
    std::string store_path;
    int number = 0;
    {
        std::lock_guard guard(state.lock);
        store_path = state.store_path;
        // Numbered under the lock, so that two uploads at once get different handles; the first is
        // "held-1".
        number = ++state.uploads;
    }
    if (!store_path.empty()) {
        // The database is read without the lock, so that other requests need not wait for the
        // disk. The count is stored before the answer goes out, so a client that has its handle
        // can rely on the entry being there.
        const long long count = count_sent_rows(store_path);
        std::lock_guard guard(state.lock);
        state.sent_counts.push_back(count);
    }
    json_answer(res, 200, nlohmann::json{{"handle", "held-" + std::to_string(number)}}.dump());
}

void answer_question(State& state, const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions gives a discarded value for a broken body; that is no object, so
    // the question is treated as one without a conversation.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    std::string conversation;
    if (body.is_object() && body.contains("conversation_id") && body["conversation_id"].is_string())
        conversation = body["conversation_id"].get<std::string>();
    std::string task;
    {
        std::lock_guard guard(state.lock);
        const std::string key = req.get_header_value("Idempotency-Key");
        // The lookup inserts an empty entry for a new key, so the size read below already counts
        // it. Keys a, b, a give task-1, task-2, task-1. Questions without the header share the
        // empty key and so one task.
        auto& known = state.tasks_by_key[key];
        if (known.empty()) known = "task-" + std::to_string(state.tasks_by_key.size());
        task = known;
        // A conversation named in the question is kept as it is, and the counter moves for new
        // ones alone.
        if (conversation.empty()) conversation = "conv-" + std::to_string(++state.conversations);
    }
    json_answer(res, 200,
                nlohmann::json{{"task_id", task},
                               {"conversation_id", conversation},
                               {"conversation_url", "https://quov.example/chat/" + conversation}}
                    .dump());
}

// Takes the next scripted step and turns its name into an answer; a name without a case of its own
// becomes the status itself.
void answer_progress(State& state, httplib::Response& res) {
    std::string step;
    {
        std::lock_guard guard(state.lock);
        const auto& steps = state.progress_steps;
        // With the steps "running,completed", polls 0, 1 and 2 give running, completed, completed.
        // The empty list is handled first because size() - 1 would wrap around.
        step =
            steps.empty() ? "completed" : steps[std::min(state.progress_polls, steps.size() - 1)];
        ++state.progress_polls;
    }
    nlohmann::json answer;
    if (step == "completed") {
        answer = {{"status", "completed"}, {"answer", kCompletedAnswer}, {"partial", false}};
    } else if (step == "completed-bare") {
        // Completed, but without the answer and partial fields.
        answer = {{"status", "completed"}};
    } else if (step == "partial") {
        answer = {{"status", "completed"}, {"answer", "Cut short [L1]"}, {"partial", true}};
    } else if (step == "no-status") {
        answer = {{"answer", "no status"}};
    } else if (step == "401" || step == "dropped") {
        // give_failure locks the state itself, so this has to stay outside the block above. The
        // body given here is what "dropped" sends before it closes.
        give_failure(state, step, R"({"status":"running"})", res);
        return;
    } else {
        answer = {{"status", step}, {"answer", nullptr}};
    }
    json_answer(res, 200, answer.dump());
}

// The deal-folder question paths, when no failure or fixed answer was set for them.
bool ask_route(State& state, const httplib::Request& req, httplib::Response& res) {
    // Matched on the decoded path. A route that returns false has not touched the answer, so
    // handle can go on to the next one.
    const std::string_view path = req.path;
    if (req.method == "GET" && path == kAvailablePath) {
        json_answer(res, 200, R"({"available":true})");
    } else if (req.method == "POST" && path == kPassagesPath) {
        answer_upload(state, res);
    } else if (req.method == "DELETE" && path.rfind(kPassagePrefix, 0) == 0) {
        std::lock_guard guard(state.lock);
        // With the status 204, the one set at the start, json_answer drops this text; another
        // status set by the test sends it.
        json_answer(res, state.delete_status, R"({"error":"fake failure"})");
    } else if (req.method == "POST" && path == kAskPath) {
        answer_question(state, req, res);
    } else if (req.method == "GET" && path.rfind(kProgressPrefix, 0) == 0) {
        answer_progress(state, res);
    } else {
        return false;
    }
    return true;
}

constexpr std::string_view kReportTasksPath = "/api/reports/tasks";
constexpr std::string_view kReportTypesPath = "/api/reports/list";
constexpr std::string_view kReportStatusPrefix = "/api/reports/status/";
constexpr std::string_view kReportDownloadPrefix = "/api/reports/download/";
// Sent while the test has set no list, so that a client polling from the start gets a valid empty
// one.
constexpr std::string_view kNoReportTasks = R"({"items":[]})";
constexpr std::string_view kNoReportTypes = R"({"services":[]})";

// One form-encoded path segment of the raw target: "+" is a blank, "%XX" a byte.
std::string form_decoded(std::string_view segment) {
    // "a+b%2Fc" becomes "a b/c". A "%" without two hex digits after it is kept as it stands, so
    // "50%" and "a%2" come out unchanged.
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '+') {
            out += ' ';
        } else if (segment[i] == '%' && i + 2 < segment.size() &&
                   std::isxdigit(static_cast<unsigned char>(segment[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(segment[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(segment.substr(i + 1, 2)), nullptr, 16));
            // Skips the two digits; the loop's own step skips the "%".
            i += 2;
        } else {
            out += segment[i];
        }
    }
    return out;
}

// The report paths, read from the raw target so that an encoded "/" stays inside its segment.
bool report_route(State& state, const httplib::Request& req, httplib::Response& res) {
    // Declines by returning false, also for a task or file nobody has set; handle then ends in its
    // general 404.
    if (req.method != "GET") return false;
    // A view into the request, which outlives this call. The query is cut off below; without a "?"
    // find gives npos and the whole target stays.
    std::string_view raw = req.target;
    raw = raw.substr(0, raw.find('?'));
    // Held to the end, because the answers below are views and iterators into the state; they are
    // copied into the response before the lock goes.
    std::lock_guard guard(state.lock);
    if (raw == kReportTasksPath) {
        const auto& lists = state.report_tasks;
        std::string_view answer =
            lists.empty()
                ? kNoReportTasks
                : std::string_view(lists[std::min(state.report_task_polls, lists.size() - 1)]);
        ++state.report_task_polls;
        json_answer(res, 200, answer);
    } else if (raw == kReportTypesPath) {
        json_answer(res, 200, state.report_types.empty() ? kNoReportTypes : state.report_types);
    } else if (raw.rfind(kReportStatusPrefix, 0) == 0) {
        // The prefix is compared raw and the rest decoded, so tests set the status under the plain
        // task id.
        auto found = state.report_status.find(form_decoded(raw.substr(kReportStatusPrefix.size())));
        if (found == state.report_status.end()) return false;
        json_answer(res, 200, found->second);
    } else if (raw.rfind(kReportDownloadPrefix, 0) == 0) {
        std::string_view rest = raw.substr(kReportDownloadPrefix.size());
        // Split at the first raw slash and decoded afterwards: "a%2Fb/pdf" is task "a/b" in format
        // "pdf". Decoding first would cut the task id at its own slash.
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return false;
        auto found = state.report_files.find(
            {form_decoded(rest.substr(0, slash)), form_decoded(rest.substr(slash + 1))});
        if (found == state.report_files.end()) return false;
        res.status = 200;
        res.set_content(found->second, "application/octet-stream");
    } else {
        return false;
    }
    return true;
}

// Files of the HTTP script come base64-encoded, since JSON text cannot carry every byte.
std::string from_base64(std::string_view text) {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Holds the bits not yet written out in its lowest `count` places. Older bits move up and out,
    // which is well defined for an unsigned number.
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        std::size_t value = kAlphabet.find(c);
        // Other characters are passed over without an error, wherever they stand.
        if (value == std::string_view::npos) continue;  // padding and line ends
        bits = (bits << 6) | unsigned(value);
        count += 6;
        // "TQ==" shows it: T is 19 and Q is 16, which makes 1232 in 12 bits; the upper 8 are 77,
        // "M", and the 4 left over are dropped at the end.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

// Changes what the script names and leaves the rest. Tasks and types replace what was there, while
// status and files are added to it, a repeated key overwriting its old entry.
void load_report_script(State& state, const nlohmann::json& script) {
    std::lock_guard guard(state.lock);
    if (script.contains("tasks")) {
        state.report_tasks.clear();
        for (const auto& answer : script["tasks"]) state.report_tasks.push_back(answer.dump());
        // A new list starts from its first answer, however often the old one was polled.
        state.report_task_polls = 0;
    }
    if (script.contains("types")) state.report_types = script["types"].dump();
    if (script.contains("status"))
        for (const auto& [id, answer] : script["status"].items())
            state.report_status[id] = answer.dump();
    // When an entry has both "base64" and "bytes", the first is used. An entry without a task or
    // format is filed under an empty text.
    if (script.contains("files"))
        for (const auto& file : script["files"])
            state.report_files[{file.value("task", ""), file.value("format", "")}] =
                file.contains("base64") ? from_base64(file.value("base64", ""))
                                        : file.value("bytes", "");
}

// The company look-up of meeting prep: the name of one company domain (acmebio.com) finds Acme
// Bio; any other text finds nothing.
constexpr std::string_view kSearchPath = "/api/search/global";
constexpr std::string_view kKnownCompanyName = "acmebio";
constexpr std::string_view kKnownCompany =
    R"({"results":{"companies":[{"display":{"name":"Acme Bio"},"match_kind":"exact_primary"}]}})";

bool search_route(const httplib::Request& req, httplib::Response& res) {
    // A miss returns false, and handle then falls through to the fixture of the same path, which
    // has no results.
    if (req.path != kSearchPath || req.get_param_value("q") != kKnownCompanyName) return false;
    json_answer(res, 200, kKnownCompany);
    return true;
}

bool brief_route(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" || req.path != kBriefPath) return false;
    // 168 hours are seven days. Another number, or no parameter at all, gets the day's brief.
    const bool week = req.get_param_value("pipeline_window_hours") == "168";
    json_answer(res, 200, week ? kWeekBrief : kDayBrief);
    return true;
}

// Page 1 holds AB-101 to AB-125 and page 2 AB-126 to AB-130. A later page has no items but the
// same totals. The caller keeps page at 1 or above; 0 would start at a negative index.
std::string drug_list_page(int page) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (int i = (page - 1) * kDrugListPageSize;
         i < std::min(page * kDrugListPageSize, kDrugListTotal); ++i) {
        std::string name = "AB-" + std::to_string(101 + i);
        items.push_back({{"资产名称", name}, {"所属客户", "Acme Bio"}, {"临床阶段", "Phase 1"}});
    }
    // Division rounded up: (30 + 24) / 25 is 2, where 30 / 25 would lose the second page.
    const int pages = (kDrugListTotal + kDrugListPageSize - 1) / kDrugListPageSize;
    return nlohmann::ordered_json{
        {"items", items}, {"total", kDrugListTotal}, {"total_pages", pages}}
        .dump();
}

// Once a GET falls under one of the record prefixes this route answers it, with a 404 of its own
// if need be, so a fixture under these prefixes would not be reached.
bool record_route(const httplib::Request& req, httplib::Response& res) {
    // The comparisons below are with the encoded text, so a client that encodes the blank as "+"
    // instead of "%20" gets the 404.
    const std::string_view target = std::string_view(req.target).substr(0, req.target.find('?'));
    bool record = false;
    for (std::string_view prefix : kRecordPrefixes) record = record || target.rfind(prefix, 0) == 0;
    if (req.method != "GET" || !record) return false;
    std::string body;
    if (target == "/api/companies/Acme%20Bio") {
        body = kAcmeCompany;
    } else if (target == "/api/companies/A%252FB") {
        body = kSlashCompany;
    } else if (target == "/api/assets/Acme%20Bio/AB-101") {
        body = kAcmeDrug;
    } else if (target == "/api/companies/Acme%20Bio/assets") {
        // A missing page or one that is no number reads as 0 and is raised to 1 below, as is a
        // negative one.
        int page = std::atoi(req.get_param_value("page").c_str());
        body = drug_list_page(std::max(page, 1));
    } else if (target == "/api/companies/Acme%20Bio/deals") {
        body = kAcmeDeals;
    } else if (target == "/api/companies/Acme%20Bio/trials" ||
               target == "/api/assets/Acme%20Bio/AB-101/trials") {
        body = kAcmeTrials;
    } else {
        // The message stands under "detail" here, unlike the "error" of the other refusals.
        json_answer(res, 404, R"({"detail":"no such record"})");
        return true;
    }
    json_answer(res, 200, body);
    return true;
}

constexpr std::string_view kChatTaskPrefix = "/api/chat/tasks/";
constexpr std::string_view kStreamEnd = "/stream";
constexpr std::string_view kCancelEnd = "/cancel";
constexpr char kEventStream[] = "text/event-stream";
// 4194320 bytes, 16 more than 4 MiB.
constexpr std::size_t kOversizedEvent = (4u << 20) + 16;
// The length of a plain "silence"; "silence:<seconds>" gives its own.
constexpr std::chrono::seconds kLongestSilence{10};
constexpr std::string_view kCancelledFrame = R"({"type":"cancelled"})";

// The task id of "/api/chat/tasks/<id><end>", empty when the path is not of that form.
std::string chat_task_of(std::string_view path, std::string_view end) {
    // The length test rules out an empty id and keeps the subtraction below from wrapping.
    // "/api/chat/tasks/t1/stream" has 25 characters; without the 16 in front and the 7 at the end,
    // "t1" is left.
    if (path.rfind(kChatTaskPrefix, 0) != 0 || path.size() <= kChatTaskPrefix.size() + end.size() ||
        path.substr(path.size() - end.size()) != end) {
        return {};
    }
    return std::string(
        path.substr(kChatTaskPrefix.size(), path.size() - kChatTaskPrefix.size() - end.size()));
}

// 0 stands for a frame that is not JSON or has no unsigned "seq". answer_stream skips what is not
// above `since`, so such a frame is left out even when the client asks from the start.
std::uint64_t frame_seq(const std::string& frame) {
    auto value = nlohmann::json::parse(frame, nullptr, false);
    if (value.is_object() && value.contains("seq") && value["seq"].is_number_unsigned())
        return value["seq"].get<std::uint64_t>();
    return 0;
}

std::string data_event(std::string_view frame) {
    // The empty line ends the event. The frame goes out as one data line, so it must not hold a
    // line break of its own.
    return "data: " + std::string(frame) + "\n\n";
}

// One connection of a task's stream: the frames after `since`, then the connection's ending.
void answer_stream(State& state, const std::string& task, const httplib::Request& req,
                   httplib::Response& res) {
    // Without the parameter, or with one that is no number, this stays 0 and all numbered frames
    // are sent.
    std::uint64_t since = 0;
    if (req.has_param("since"))
        since = std::strtoull(req.get_param_value("since").c_str(), nullptr, 10);
    ChatStreamScript script;
    std::string ending;
    bool cancelled = false;
    {
        std::lock_guard guard(state.lock);
        // A task nobody has scripted gets an entry here, so that its connections are counted as
        // well.
        auto& known = state.chat_streams[task];
        // Chosen by the number of earlier connections, the last one repeating: with "drop:10,end"
        // the first connection is cut and later ones end normally. No endings at all means "end".
        ending = known.endings.empty()
                     ? "end"
                     : known.endings[std::min(known.connections, known.endings.size() - 1)];
        ++known.connections;
        cancelled = known.cancelled;
        // Copied, so that the frames can be put together without the lock, and a script set
        // meanwhile does not change this connection.
        script = known;
    }
    // Refused before any frame, even for a cancelled task; the connection has been counted all the
    // same.
    if (ending == "401") {
        json_answer(res, 401, R"({"error":"signed out"})");
        return;
    }
    // These two endings follow at most one new frame, so a client has to come back for the rest.
    const bool one_frame = ending.rfind("pause:", 0) == 0 || ending == "oversized";
    auto out = std::make_shared<std::string>();
    // Where each frame's event ends in `out`.
    auto frame_ends = std::make_shared<std::vector<std::size_t>>();
    for (const auto& frame : script.frames) {
        // What the client says it has seen is left out: since=3 with the frames 2, 3 and 4 sends 4
        // alone.
        if (frame_seq(frame) <= since) continue;
        *out += data_event(frame);
        frame_ends->push_back(out->size());
        if (one_frame) break;
    }
    // npos means no drop; it also leaves the minimum taken in the provider at the full length.
    std::size_t drop_after = std::string::npos;
    std::chrono::seconds silence{0};
    // A cancel that came before this connection takes the place of the scripted ending. The
    // silence stays 0 then, so the wait below cannot send the cancelled frame a second time.
    if (cancelled) {
        *out += data_event(kCancelledFrame);
    } else if (ending.rfind("drop:", 0) == 0) {
        // Counted in bytes of this connection's events and not in frames, so the cut may fall
        // inside one. A number beyond the text cuts after its last byte.
        drop_after = std::min<std::size_t>(std::stoul(ending.substr(5)), out->size());
    } else if (ending.rfind("pause:", 0) == 0) {
        *out += data_event(R"({"type":"transport_pause","retry_after_seconds":)" +
                           ending.substr(6) + "}");
    } else if (ending == "oversized") {
        *out += "data: \"" + std::string(kOversizedEvent, 'x');
    } else if (ending == "silence") {
        // Nothing is sent during the silence and the connection stays open, unless a cancel or the
        // service's end breaks it off.
        silence = kLongestSilence;
    } else if (ending.rfind("silence:", 0) == 0) {
        silence = std::chrono::seconds(std::stoul(ending.substr(8)));
    }
    const auto gap = script.gap;
    res.status = 200;
    // Chunked, so no length is announced beforehand. One call of the provider sends everything: it
    // either returns false to cut the connection or calls done.
    res.set_chunked_content_provider(kEventStream, [&state, task, out, frame_ends, gap, drop_after,
                                                    silence](size_t, httplib::DataSink& sink) {
        const std::size_t end = std::min(drop_after, out->size());
        std::size_t written = 0;
        if (gap.count() > 0) {
            for (std::size_t frame_end : *frame_ends) {
                // With frames ending at 40 and 90 and a drop at 60, the loop sends bytes 0 to 40
                // and stops here; the write after the loop sends 40 to 60.
                if (frame_end > end) break;
                sink.write(out->data() + written, frame_end - written);
                written = frame_end;
                std::this_thread::sleep_for(gap);
            }
        }
        // Sends everything at once when there is no gap; otherwise the part of a frame before a
        // drop, or the closing event, which has no entry in frame_ends.
        if (end > written) sink.write(out->data() + written, end - written);
        if (drop_after != std::string::npos) return false;  // closes the connection inside the body
        const auto until = std::chrono::steady_clock::now() + silence;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard guard(state.lock);
                // The flag is looked at about every 20 ms, so that the destructor need not wait
                // out a long silence.
                if (state.stopping) break;
                // Read from the shared state and not from the copy: the cancel arrives as a
                // request of its own while this stream is open.
                if (state.chat_streams[task].cancelled) {
                    const std::string event = data_event(kCancelledFrame);
                    sink.write(event.data(), event.size());
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Ends the body properly, so the client sees a finished stream, unlike after a drop.
        sink.done();
        return true;
    });
}

// The chat paths beyond the question itself (ask_route): a task's stream and its cancel.
bool chat_route(State& state, const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET") {
        const std::string task = chat_task_of(req.path, kStreamEnd);
        // An empty id means another path; returning false leaves it to the rest of handle.
        if (task.empty()) return false;
        answer_stream(state, task, req, res);
        return true;
    }
    if (req.method == "POST") {
        const std::string task = chat_task_of(req.path, kCancelEnd);
        if (task.empty()) return false;
        {
            std::lock_guard guard(state.lock);
            // Marks the task even if it has no script or open stream yet. An open stream in its
            // silence sends the cancelled frame at its next look; a later connection gets it after
            // its frames.
            state.chat_streams[task].cancelled = true;
        }
        json_answer(res, 200, R"({"ok":true})");
        return true;
    }
    return false;
}

std::string_view fixture_body(std::string_view path) {
    for (const auto& fixture : kFixtures) {
        if (fixture.path == path) return fixture.body;
    }
    // An empty view means no fixture, so a fixture with an empty body would count as missing.
    return {};
}

// Brings back what a new service starts with, except for the slow delay. A new field that a test
// can change needs its line here, or it carries over into the next test.
void reset_state(State& state) {
    std::lock_guard guard(state.lock);
    state.failures.clear();
    state.answers.clear();
    state.seen.clear();
    state.progress_steps = {"completed"};
    state.progress_polls = 0;
    state.delete_status = 204;
    state.store_path.clear();
    state.sent_counts.clear();
    state.tasks_by_key.clear();
    state.uploads = 0;
    state.conversations = 0;
    state.report_tasks.clear();
    state.report_task_polls = 0;
    state.report_types.clear();
    state.report_status.clear();
    state.report_files.clear();
    state.chat_streams.clear();
}

void record(State& state, const httplib::Request& req) {
    // The path is the decoded one and the target the raw one, so a test can check how a name was
    // encoded. Query and headers are filled in below.
    SeenRequest seen{req.method, req.path, {}, {}, req.body, req.target};
    if (size_t question = req.target.find('?'); question != std::string::npos) {
        // Kept as sent, without decoding; it stays empty when there is no "?".
        seen.query = req.target.substr(question + 1);
    }
    for (const auto& [name, value] : req.headers) {
        std::string lowered = name;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
        // Lower-case names let a test look a header up whatever case the client used. Of a header
        // sent twice, the value met last stays.
        seen.headers[lowered] = value;
    }
    // Taken for the append alone; the entry is built from the request without it.
    std::lock_guard guard(state.lock);
    state.seen.push_back(std::move(seen));
}

// The form in which /fake/requests hands out the record, for a test that is not in this process.
nlohmann::json seen_as_json(const State& state) {
    std::lock_guard guard(state.lock);
    auto list = nlohmann::json::array();
    for (const auto& seen : state.seen) {
        list.push_back({{"method", seen.method},
                        {"path", seen.path},
                        {"query", seen.query},
                        {"headers", seen.headers},
                        {"body", seen.body},
                        {"target", seen.target}});
    }
    return list;
}

// The HTTP side of the FakeService methods. Returns false for an unknown /fake/ path, which handle
// then records and answers with 404. Commands without data to give share the "{}" at the end.
bool control(State& state, const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/fake/fail") {
        std::string path = req.get_param_value("path");
        std::string failure = req.get_param_value("failure");
        const auto& names = failure_names();
        // Refused because give_failure writes nothing for a name it does not know, and the test
        // would see an answer without its failure.
        if (std::find(names.begin(), names.end(), failure) == names.end()) {
            json_answer(res, 400, R"({"error":"unknown failure"})");
            return true;
        }
        std::lock_guard guard(state.lock);
        state.failures[path] = failure;
    } else if (req.path == "/fake/reset") {
        reset_state(state);
    } else if (req.path == "/fake/requests") {
        json_answer(res, 200, seen_as_json(state).dump());
        return true;
    } else if (req.path == "/fake/progress") {
        std::vector<std::string> steps;
        std::string all = req.get_param_value("steps");
        // Splits at commas and leaves out empty parts: "running,,completed" gives two steps. After
        // the last part comma is the length, so start passes it and the loop ends. No steps at all
        // make answer_progress say completed.
        for (std::size_t start = 0; start <= all.size();) {
            const std::size_t comma = std::min(all.find(',', start), all.size());
            if (comma > start) steps.push_back(all.substr(start, comma - start));
            start = comma + 1;
        }
        std::lock_guard guard(state.lock);
        state.progress_steps = std::move(steps);
        state.progress_polls = 0;
    } else if (req.path == "/fake/slow") {
        std::lock_guard guard(state.lock);
        // A missing or unreadable number gives 0, which means no delay.
        state.slow_delay = std::chrono::milliseconds(std::atoi(req.get_param_value("ms").c_str()));
    } else if (req.path == "/fake/delete") {
        std::lock_guard guard(state.lock);
        state.delete_status = std::atoi(req.get_param_value("status").c_str());
    } else if (req.path == "/fake/store") {
        std::lock_guard guard(state.lock);
        // An empty path turns the counting off again.
        state.store_path = req.get_param_value("path");
    } else if (req.path == "/fake/reports") {
        auto script = nlohmann::json::parse(req.body, nullptr, false);
        // Covers broken JSON as well, since a discarded value is no object.
        if (!script.is_object()) {
            json_answer(res, 400, R"({"error":"not a JSON object"})");
            return true;
        }
        // No lock here: load_report_script takes it itself.
        load_report_script(state, script);
    } else if (req.path == "/fake/chat") {
        ChatStreamScript script;
        // Emptied first, so that the script holds what the request lists and nothing a new one may
        // start with.
        script.endings.clear();
        auto frames = nlohmann::json::parse(req.body, nullptr, false);
        if (!frames.is_array()) {
            json_answer(res, 400, R"({"error":"the frames are a JSON array of texts"})");
            return true;
        }
        script.frames.clear();
        for (const auto& frame : frames) script.frames.push_back(frame.get<std::string>());
        // Without gap_ms this is 0, and the frames go out in one write.
        script.gap = std::chrono::milliseconds(std::atoi(req.get_param_value("gap_ms").c_str()));
        std::string all = req.get_param_value("endings");
        for (std::size_t start = 0; start <= all.size();) {
            const std::size_t comma = std::min(all.find(',', start), all.size());
            if (comma > start) script.endings.push_back(all.substr(start, comma - start));
            start = comma + 1;
        }
        // Taken once the request has been read completely; the new script replaces the task's
        // whole entry, connection count and cancel included.
        std::lock_guard guard(state.lock);
        state.chat_streams[req.get_param_value("task")] = std::move(script);
    } else if (req.path == "/fake/answer") {
        std::lock_guard guard(state.lock);
        // The body of this request, unchanged, becomes the body of later answers for that path.
        state.answers[req.get_param_value("path")] = {
            std::atoi(req.get_param_value("status").c_str()), req.body};
    } else if (req.path == "/fake/sent-counts") {
        std::lock_guard guard(state.lock);
        json_answer(res, 200, nlohmann::json(state.sent_counts).dump());
        return true;
    } else {
        return false;
    }
    json_answer(res, 200, "{}");
    return true;
}

// The pages a browser visits. They need no token, and handle asks here before it checks for one.
bool site(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/") {
        res.set_content(std::string(kFrontPage), kHtml);
    } else if (req.path == "/chat") {
        // The cookie carries the token that handle expects as the bearer of the API, so visiting
        // this page is the whole sign-in.
        res.set_header("Set-Cookie", "quov_token=" + std::string(kFakeToken) + "; Path=/");
        res.set_content(std::string(kSignInPage), kHtml);
    } else if (req.path.rfind("/files/", 0) == 0) {
        // 7 is the length of "/files/"; the rest becomes the name the browser saves under.
        std::string name = req.path.substr(7);
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.set_content(std::string(kDownloadBody), "text/csv");
    } else {
        return false;
    }
    return true;
}

void handle(State& state, const httplib::Request& req, httplib::Response& res) {
    // Control requests are answered before the recording, so they do not show up among the
    // requests a test looks at.
    if (req.path.rfind("/fake/", 0) == 0 && control(state, req, res)) return;
    // Recorded before the token is checked, so that refused requests can be seen too.
    record(state, req);
    if (site(req, res)) return;
    if (req.path.rfind("/api/", 0) != 0) {
        res.status = 404;
        return;
    }
    // Comes before the failures: without the token even a path set to fail with 503 answers 401.
    if (req.get_header_value("Authorization") != "Bearer " + std::string(kFakeToken)) {
        json_answer(res, 401, R"({"error":"signed out"})");
        return;
    }
    std::string failure;
    std::optional<std::pair<int, std::string>> answer;
    {
        // Both are copied out under the lock, because the answering below may hold for a long time
        // or take the lock itself.
        std::lock_guard guard(state.lock);
        if (auto found = state.failures.find(req.path); found != state.failures.end()) {
            failure = found->second;
        }
        if (auto found = state.answers.find(req.path); found != state.answers.end()) {
            answer = found->second;
        }
    }
    constexpr std::string_view kFailPrefix = "/api/fail/";
    // "/api/fail/503" fails with 503 without any setting up. A failure set for that very path goes
    // first.
    if (failure.empty() && req.path.rfind(kFailPrefix, 0) == 0) {
        failure = req.path.substr(kFailPrefix.size());
    }
    std::string usual = answer ? answer->second : std::string(fixture_body(req.path));
    if (!failure.empty()) {
        // The set answer's body is used but not its status: "slow" sends it with 200. A path with
        // no body of its own gets a small object, so there is something to delay or cut.
        give_failure(state, failure, usual.empty() ? R"({"ok":true})" : usual, res);
    } else if (answer) {
        json_answer(res, answer->first, answer->second);
    } else if (ask_route(state, req, res) || report_route(state, req, res)) {
        return;
    } else if (brief_route(req, res) || record_route(req, res) || search_route(req, res)) {
        return;
    } else if (chat_route(state, req, res)) {
        return;
    } else if (!usual.empty()) {
        // Fixtures come after the routes, so that the search route can take its one known name
        // first.
        json_answer(res, 200, usual);
    } else {
        json_answer(res, 404, R"({"error":"not found"})");
    }
}

}  // namespace

// The one list of names for both fail and /fake/fail. A new name needs a branch in give_failure as
// well.
const std::vector<std::string_view>& failure_names() {
    // Built at the first call and kept. The views point at literals, which last as long as the
    // program.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> all(std::begin(kStatusFailures), std::end(kStatusFailures));
        for (std::string_view other :
             {"slow", "slow-body", "not-json", "empty", "dropped", "huge"}) {
            all.push_back(other);
        }
        return all;
    }();
    return names;
}

FakeService::FakeService() : state_(std::make_shared<State>()) {
    auto* state = state_.get();
    // Holds a plain pointer: the server is part of State, so a shared one stored in its handlers
    // would keep State alive for good. The destructor joins the thread before State can go.
    auto handler = [state](const httplib::Request& req, httplib::Response& res) {
        handle(*state, req, res);
    };
    // One handler for all paths of these methods; telling paths and methods apart is left to
    // handle.
    state->server.Get(".*", handler);
    state->server.Post(".*", handler);
    state->server.Put(".*", handler);
    state->server.Patch(".*", handler);
    state->server.Delete(".*", handler);
    // Idle kept-alive connections hold a server thread, and stopping waits for them.
    state->server.set_keep_alive_timeout(1);
    // An answer is written in pieces (head, then body): without this, the body waits for the
    // client's delayed acknowledgement of the head, tens of milliseconds a request.
    state->server.set_tcp_nodelay(true);
    // The system picks a free port, so several services can run side by side. Binding before the
    // thread starts makes the port known by the time the constructor returns.
    state->port = state->server.bind_to_any_port("127.0.0.1");
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    while (!state->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
    {
        // Set before the stop, since stopping waits for the answers still being given, and a held
        // one looks at this flag.
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->server.stop();
    // stop makes listen_after_bind return, so the join comes after it; the other way round it
    // would wait for good.
    if (state_->thread.joinable()) state_->thread.join();
}

int FakeService::port() const {
    return state_->port;
}

std::string FakeService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

// Returns false and changes nothing for an unknown name. The failure applies to each request for
// the path until another replaces it or reset clears it.
bool FakeService::fail(const std::string& path, std::string_view failure) {
    const auto& names = failure_names();
    if (std::find(names.begin(), names.end(), failure) == names.end()) return false;
    std::lock_guard guard(state_->lock);
    state_->failures[path] = std::string(failure);
    return true;
}

// The path is the decoded one without a query. This answer goes before the routes and fixtures, so
// it can override those too.
void FakeService::answer(const std::string& path, int status, std::string body) {
    std::lock_guard guard(state_->lock);
    state_->answers[path] = {status, std::move(body)};
}

void FakeService::set_slow_delay(std::chrono::milliseconds delay) {
    std::lock_guard guard(state_->lock);
    // A hold already under way has its own copy and keeps the old delay.
    state_->slow_delay = delay;
}

void FakeService::reset() {
    reset_state(*state_);
}

void FakeService::script_progress(std::vector<std::string> steps) {
    std::lock_guard guard(state_->lock);
    state_->progress_steps = std::move(steps);
    // The new steps start with the next poll; without this they would start where the old list had
    // got to.
    state_->progress_polls = 0;
}

void FakeService::set_delete_status(int status) {
    std::lock_guard guard(state_->lock);
    state_->delete_status = status;
}

void FakeService::watch_store(const std::string& store_path) {
    std::lock_guard guard(state_->lock);
    // From now on each upload adds a count; those already taken stay.
    state_->store_path = store_path;
}

std::vector<long long> FakeService::sent_counts_at_uploads() const {
    std::lock_guard guard(state_->lock);
    // Returned as a copy, since an upload may add to the list once the lock is gone.
    return state_->sent_counts;
}

void FakeService::script_report_tasks(std::vector<std::string> answers) {
    std::lock_guard guard(state_->lock);
    state_->report_tasks = std::move(answers);
    // Puts the new list's first answer next, whatever was polled before.
    state_->report_task_polls = 0;
}

void FakeService::set_report_types(std::string answer) {
    std::lock_guard guard(state_->lock);
    // An empty text brings back the answer without any types.
    state_->report_types = std::move(answer);
}

void FakeService::set_report_status(const std::string& task_id, std::string answer) {
    std::lock_guard guard(state_->lock);
    // The id is given in plain form, "a/b" and not "a%2Fb"; report_route decodes the request's
    // before it looks.
    state_->report_status[task_id] = std::move(answer);
}

void FakeService::set_report_file(const std::string& task_id, const std::string& format,
                                  std::string bytes) {
    std::lock_guard guard(state_->lock);
    state_->report_files[{task_id, format}] = std::move(bytes);
}

void FakeService::script_chat_stream(const std::string& task, ChatStreamScript script) {
    std::lock_guard guard(state_->lock);
    // The count of connections goes with the old entry, so the first of the new endings comes
    // next.
    state_->chat_streams[task] = std::move(script);
}

std::size_t FakeService::chat_stream_connections(const std::string& task) const {
    std::lock_guard guard(state_->lock);
    // A find and not an index, so that asking about an unknown task gives 0 without creating an
    // entry for it.
    auto found = state_->chat_streams.find(task);
    return found == state_->chat_streams.end() ? 0 : found->second.connections;
}

std::vector<SeenRequest> FakeService::requests() const {
    std::lock_guard guard(state_->lock);
    // A copy, so the test can walk through it while the server goes on recording.
    return state_->seen;
}

}  // namespace quov::fake_service
