/*
 * Carries one chat answer from the service to the chat screen in two phases, one after the other
 * on the calling task. The stream phase opens connections in turn, cuts each body into frames,
 * relays their events and remembers the highest sequence number for the next connection. The
 * polling phase then asks for the task's status and turns the outcome into a closing event. A
 * process-wide counter tells a follow whether a newer one has started, and one answer cap spans
 * both phases.
 */
#include "online/chat_follower.h"

#include "answers/answer.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/unicode_text.h"
#include "online/chat_sessions.h"

#include <atomic>

namespace quov {

namespace {

constexpr std::string_view kTarget = "quov_desktop::chat";
constexpr char kEventTooLarge[] = "one event passed 4 MiB";
constexpr char kTooQuiet[] = "no complete event for {} s";
constexpr char kRunning[] = "running";
constexpr char kCompleted[] = "completed";
constexpr char kNeedsInput[] = "needs_input";
constexpr char kFinishedWithoutText[] = "finished_without_text";
constexpr char kAssistant[] = "assistant";

// Holds the number of the newest follow. With the counter at 4, constructing a Follow takes 5, and
// the one holding 4 finds out at its next current() check.
std::atomic<std::uint64_t> follow_counter{0};

using Kind = ChatEvent::Kind;

// How one connection of the stream ended.
enum class Connection { Finished, Paused, Failed, Ended };

class Follow {
public:
    Follow(const std::string& task_id, const std::optional<std::string>& conversation_id,
           const FollowServices& services)
        : task_id_(task_id),
          conversation_id_(conversation_id),
          services_(services),
          number_(follow_counter.fetch_add(1) + 1),
          stream_path_(chat_stream_path(task_id)) {}

    void run() {
        if (stream()) poll();
    }

private:
    bool current() const { return follow_counter.load() == number_; }

    void send(Kind kind, std::string text = {}, bool partial = false) {
        services_.deliver(ChatEvent{kind, std::move(text), partial});
    }

    // Answer text goes to the screen within the answer's cap.
    void relay(ChatEvent event) {
        // fit() may shorten the event's text in place, so it has to run before delivery; the Cut
        // notice comes after the last text that still fitted.
        const ChatAnswerCap::Fit fit = cap_.fit(event);
        if (fit.send) services_.deliver(event);
        if (fit.cut) send(Kind::Cut);
    }

    // True when the polling phase follows; false when the follow has ended.
    bool stream() {
        // Failures and pauses add up over the whole follow, and a connection that made progress
        // does not reset them. The sixth failure still announces a reconnect and waits before
        // polling takes over.
        while (!finished_ && attempts_ < kChatStreamFailures && pauses_ <= kChatStreamPauses) {
            if (!current()) return false;
            pause_.reset();
            switch (connect()) {
                case Connection::Finished:
                    finished_ = true;
                    break;
                case Connection::Paused:
                    ++pauses_;
                    sleep_for(*pause_);
                    break;
                case Connection::Failed:
                    ++attempts_;
                    send(Kind::Reconnecting);
                    sleep_for(kChatReconnectWait);
                    break;
                case Connection::Ended:
                    return false;
            }
        }
        return true;
    }

    Connection connect() {
        ApiRequest request;
        request.method = HttpMethod::Get;
        request.path = stream_path_;
        request.query = {{"since", std::to_string(since_)}};
        request.time_limit = kChatStreamLimit;
        bool superseded = false;
        bool quiet = false;
        auto last_event = clock().now();
        // Both flags latch, so a later check cannot take them back, and the code after open_stream
        // reads them to tell why the body stopped. The lambda refers to locals of connect() and
        // must not be called once that has returned.
        request.still_wanted = [this, &superseded, &quiet, &last_event] {
            superseded = superseded || !current();
            quiet = quiet || clock().now() - last_event >= kChatStreamQuietLimit;
            return !superseded && !quiet;
        };

        ChatEventCutter cutter;
        std::optional<FramesHandled::Next> next;
        bool overflow = false;
        bool first = true;
        const BodyChunkFn on_chunk = [&](std::string_view chunk) {
            // No earlier chunk has compared the counter yet, so the first one does it before
            // anything is relayed; later chunks rely on the check made at the end of the one
            // before.
            if (first && !current()) superseded = true;
            first = false;
            if (superseded) return false;
            auto cut = cutter.feed(chunk);
            if (cut.blocks > 0) last_event = clock().now();
            FramesHandled handled = handle_chat_frames(cut.frames, since_);
            for (ChatEvent& event : handled.events) relay(std::move(event));
            // A frame that ends the connection wins over an overflow in the same chunk: `overflow`
            // stays false, and the events ahead of that frame have already been relayed.
            if (handled.next != FramesHandled::Next::Read) {
                next = handled.next;
                pause_ = handled.pause;
                return false;
            }
            overflow = cut.overflow;
            superseded = !current();
            return !overflow && !superseded;
        };

        auto opened = services_.open_stream(request, on_chunk);
        // A connection given up for a newer follow fails like any other; it must not read as a
        // drop on the page the newer follow now serves.
        if (!current()) return Connection::Ended;
        // `next` is looked at only when open_stream gave a response, so an implementation has to
        // report a body that on_chunk stopped as a success; an error would turn a finished stream
        // into a failed one.
        if (!opened) {
            if (opened.error().kind == ApiErrorKind::SignedOut) {
                send(Kind::Failed, "signed_out");
                return Connection::Ended;
            }
            log_info(kTarget, "could not open the chat stream: {}",
                     api_error_debug(opened.error()));
            return Connection::Failed;
        }
        if (next == FramesHandled::Next::Finished) return Connection::Finished;
        if (next == FramesHandled::Next::Cancelled) return Connection::Ended;
        if (next == FramesHandled::Next::Pause) return Connection::Paused;
        if (superseded) return Connection::Ended;
        if (overflow) {
            log_info(kTarget, "chat stream broke off: {}", kEventTooLarge);
        } else if (quiet) {
            log_info(kTarget, "chat stream broke off: {}",
                     fmt::format(kTooQuiet, kChatStreamQuietLimit.count()));
        } else if (opened->body_error) {
            log_info(kTarget, "chat stream broke off: {}", *opened->body_error);
        }
        // A body that ends without a closing frame counts as failed even when no error was
        // reported, so the stream is reopened from since_.
        return Connection::Failed;
    }

    void poll() {
        if (!current()) return;
        std::optional<std::string> conversation;
        if (conversation_id_ && !trim_white(*conversation_id_).empty())
            conversation = conversation_id_;
        const auto started = clock().now();
        const ApiRequest request = chat_get(chat_status_path(task_id_));
        for (;;) {
            auto status = read_chat_task_status(request.path, services_.request(request));
            // A network error is treated like a running task and asked again; other errors end the
            // follow with their code.
            const bool waiting =
                status ? status->status == kRunning : status.error().kind == ApiErrorKind::Network;
            if (waiting) {
                // The cast drops fractions: 899.9 s counts as 899 and waits once more, while 900 s
                // is past the limit. The time runs from the start of polling, not of the follow.
                const auto waited =
                    std::chrono::duration_cast<std::chrono::seconds>(clock().now() - started);
                if (waited.count() > kChatPollSecondsLimit) return send(Kind::Failed, "timeout");
                sleep_for(kChatPollInterval);
                continue;
            }
            if (!status) return send(Kind::Failed, api_error_code(status.error()));
            return finish(*status, conversation);
        }
    }

    void finish(const ChatTaskStatus& status, const std::optional<std::string>& conversation) {
        if (status.status == kCompleted) {
            // The conversation's text goes before the status answer, and with neither the final
            // text is empty. The cap is applied to the Markdown before rendering, since cutting
            // HTML could break a tag.
            std::string text = saved_answer(conversation).value_or(status.answer.value_or(""));
            if (cap_.fit_final(text).cut) send(Kind::Cut);
            return send(Kind::Final, render_answer(text, 0), status.partial);
        }
        if (status.status == kNeedsInput) return send(Kind::NeedsInput);
        if (status.status == kFinishedWithoutText) return send(Kind::Final, "", false);
        log_info(kTarget, "chat answer ended as {}", status.status);
        send(Kind::Failed, "failed");
    }

    // The answer as the conversation keeps it: the latest assistant message of this task, when
    // it has text.
    std::optional<std::string> saved_answer(const std::optional<std::string>& conversation) {
        if (!conversation) return std::nullopt;
        // A conversation that cannot be read does not fail the follow: finish() falls back to the
        // status answer.
        auto detail = api_get_session(*conversation, services_.request);
        if (!detail) {
            log_info(kTarget, "could not read the saved answer: {}",
                     api_error_debug(detail.error()));
            return std::nullopt;
        }
        for (auto message = detail->messages.rbegin(); message != detail->messages.rend();
             ++message) {
            if (message->role != kAssistant || !message->task_lifecycle ||
                message->task_lifecycle->task_id != task_id_) {
                continue;
            }
            // The first match from the end decides; when it is blank, no older message is tried.
            if (trim_white(message->content).empty()) return std::nullopt;
            return message->content;
        }
        return std::nullopt;
    }

    const std::string task_id_;
    const std::optional<std::string> conversation_id_;
    const FollowServices& services_;
    const std::uint64_t number_;
    const std::string stream_path_;
    std::uint64_t since_ = 0;
    std::uint32_t attempts_ = 0;
    std::uint32_t pauses_ = 0;
    bool finished_ = false;
    std::optional<std::chrono::seconds> pause_;
    ChatAnswerCap cap_;
};

}  // namespace

void send_chat_event(const Channel& channel, const ChatEvent& event) {
    auto sent = channel_send(channel, chat_event_json(event));
    if (!sent) log_info(kTarget, "the chat screen stopped listening: {}", sent.error_text());
}

FollowServices real_follow_services(const Channel& channel) {
    FollowServices services;
    services.open_stream = [](const ApiRequest& request, const BodyChunkFn& on_chunk) {
        return api_request_streamed(request, on_chunk);
    };
    services.request = [](const ApiRequest& request) { return api_request(request); };
    // The channel is captured by value, so the services do not depend on the reference passed in.
    services.deliver = [channel](const ChatEvent& event) { send_chat_event(channel, event); };
    return services;
}

void follow_chat_task(const std::string& task_id, const std::optional<std::string>& conversation_id,
                      const FollowServices& services) {
    Follow(task_id, conversation_id, services).run();
}

}  // namespace quov
