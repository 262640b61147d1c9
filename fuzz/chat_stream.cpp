// Random bytes as a chat answer's event stream: cut in pieces of every size they must give the
// same frames as when they arrive whole, the frames' handling must hold, and no unfinished event
// may grow past its cap.
#include "online/chat_stream.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::string> frames;
    bool overflow = false;
};

Outcome cut_in_pieces(std::string_view bytes, std::size_t piece) {
    quov::ChatEventCutter cutter;
    Outcome outcome;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        auto cut = cutter.feed(bytes.substr(at, piece));
        for (const auto& frame : cut.frames) outcome.frames.push_back(frame.value.dump());
        std::uint64_t since = 0;
        auto handled = quov::handle_chat_frames(cut.frames, since);
        for (const auto& event : handled.events) (void)quov::chat_event_json(event).dump();
        if (handled.pause > std::chrono::seconds(30)) std::abort();
        outcome.overflow = outcome.overflow || cut.overflow;
        if (cutter.pending() > quov::kLargestChatEvent + piece) std::abort();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.empty()) return 0;
    Outcome whole = cut_in_pieces(bytes, bytes.size());
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
        Outcome pieces = cut_in_pieces(bytes, piece);
        if (!whole.overflow && pieces.frames != whole.frames) std::abort();
    }
    return 0;
}
