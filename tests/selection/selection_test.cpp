// Reading the PRIMARY selection against real X clients: an Xvfb server of the test's own and a
// helper client on a thread of its own that owns the selection and answers as told (UTF-8, Latin-1
// only, silent, incremental). No GTK: the reader uses its own Xlib connection.
#include "platform/gtk/x11_selection.h"
#include "platform/selection_text.h"
#include "support/x_server.h"

// Before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quov {
namespace {

using namespace std::chrono_literals;

// The helper answers a requestor that may have gone already (a read that gave up): Xlib's default
// handler would end the whole test for that.
class XServer : public testing_support::XServer {
public:
    // Xlib has one error handler for the whole process, so setting it here covers the reader's
    // connection as well as the helper's.
    void SetUp() override {
        testing_support::XServer::SetUp();
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
};

// Utf8 and StringOnly serve one target and refuse others, Silent never replies, and Incremental
// sends UTF-8 in pieces through the INCR protocol.
enum class Answer { Utf8, StringOnly, Silent, Incremental };

// The program the user selected text in.
class Owner {
public:
    // Takes PRIMARY and CLIPBOARD on the caller's thread, then hands the connection over to the
    // serving thread. The thread starts last, when the atoms and the window it uses are set.
    Owner(Answer answer, std::string text) : answer_(answer), text_(std::move(text)) {
        display_ = XOpenDisplay(nullptr);
        // A constructor cannot return a failure, and the calls below need a display, so the run
        // stops here after saying which display was tried.
        if (!display_) {
            ADD_FAILURE() << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "");
            std::abort();
        }
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        incr_ = XInternAtom(display_, "INCR", False);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        XSetSelectionOwner(display_, XA_PRIMARY, window_, CurrentTime);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        // Waits until the server has handled both claims, so a read started right after
        // construction already finds this owner.
        XSync(display_, False);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread must be joined before the window and the connection go, since it uses both. It
    // sees stop_ within about 20 ms, when its poll runs out. Destroying the window also gives up
    // both selections, so later tests start without an owner.
    ~Owner() {
        stop_ = true;
        thread_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    // Returns a copy made under the lock, because the serving thread may be adding to the list.
    std::vector<Atom> asked() {
        std::lock_guard guard(lock_);
        return asked_;
    }
    // Asks over a connection of its own because the serving thread is using display_. Window ids
    // belong to the server, not to a connection, so the answer can be compared with window_.
    bool still_owns_clipboard() {
        Display* other = XOpenDisplay(nullptr);
        Atom clipboard = XInternAtom(other, "CLIPBOARD", False);
        bool owns = XGetSelectionOwner(other, clipboard) == window_;
        XCloseDisplay(other);
        return owns;
    }
    Atom clipboard() const { return clipboard_; }

private:
    void serve() {
        while (!stop_) {
            // The time limit lets the loop look at stop_ when no events come. The inner loop then
            // empties the queue, because events Xlib has already read no longer make the socket
            // readable.
            pollfd ready{ConnectionNumber(display_), POLLIN, 0};
            poll(&ready, 1, 20);
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) answer(event.xselectionrequest);
                // Only a deletion by the current requestor asks for more. Writing a piece also
                // raises a PropertyNotify, with the state for a new value, and taking that for a
                // deletion would overwrite pieces that were not yet read.
                if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete &&
                    event.xproperty.window == incr_requestor_ &&
                    event.xproperty.atom == incr_property_)
                    next_piece();
            }
        }
    }

    // Repeats the request's selection, target and time so that the requestor can match the reply
    // to its question. A property of None means the request is refused.
    void notify(const XSelectionRequestEvent& request, Atom property) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = property;
        reply.xselection.time = request.time;
        XSendEvent(display_, request.requestor, False, 0, &reply);
        XFlush(display_);
    }

    // With format 8 the count is in bytes. It comes from the string's size, so text with a zero
    // byte or without any bytes is stored correctly.
    void put(Window window, Atom property, Atom type, const std::string& bytes) {
        XChangeProperty(display_, window, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    }

    // Each request is noted before the answer is chosen, so requests left unanswered or refused
    // are in asked() too.
    void answer(const XSelectionRequestEvent& request) {
        {
            std::lock_guard guard(lock_);
            asked_.push_back(request.selection);
        }
        switch (answer_) {
            case Answer::Silent:
                return;
            case Answer::Utf8:
                if (request.target != utf8_) return notify(request, None);
                put(request.requestor, request.property, utf8_, text_);
                return notify(request, request.property);
            case Answer::StringOnly:
                // Refusing UTF8_STRING makes the reader fall back to STRING, which is the path the
                // Latin-1 case tests.
                if (request.target != XA_STRING) return notify(request, None);
                put(request.requestor, request.property, XA_STRING, text_);
                return notify(request, request.property);
            case Answer::Incremental: {
                if (request.target != utf8_) return notify(request, None);
                // Xlib takes format 32 data as an array of long, even where a long has 64 bits, so
                // the size must have that type.
                long size = long(text_.size());
                // Property events must be selected before the requestor hears of the transfer: a
                // deletion that came earlier would be missed, and the transfer would stall.
                XSelectInput(display_, request.requestor, PropertyChangeMask);
                XChangeProperty(display_, request.requestor, request.property, incr_, 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
                incr_requestor_ = request.requestor;
                incr_property_ = request.property;
                sent_ = 0;
                return notify(request, request.property);
            }
        }
    }

    // The requestor deleted the last piece: the next one, and an empty one at the end.
    void next_piece() {
        // Text of a little over 200 KiB goes out as three full pieces of 64 KiB and a rest of
        // about 8 KiB. An empty piece then marks the end.
        constexpr std::size_t kPiece = 64 * 1024;
        std::string piece = sent_ < text_.size() ? text_.substr(sent_, kPiece) : std::string();
        sent_ += piece.size();
        put(incr_requestor_, incr_property_, utf8_, piece);
        // Forgetting the requestor keeps its deletion of the empty piece from starting another
        // one.
        if (piece.empty()) incr_requestor_ = 0;
        XFlush(display_);
    }

    Answer answer_;
    std::string text_;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom utf8_ = 0, incr_ = 0, clipboard_ = 0;
    // The transfer's state belongs to the serving thread alone and needs no lock. Only stop_,
    // which is atomic, and asked_, which lock_ guards, change while both threads can use them.
    Window incr_requestor_ = 0;
    Atom incr_property_ = 0;
    std::size_t sent_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Atom> asked_;
};

// No answer gives a default SelectionRead. Otherwise the latin1 flag goes along with the bytes,
// since the same byte means different things in the two encodings.
selection::SelectionRead read_now(std::size_t max_bytes = selection::kReadMaxBytes) {
    auto got = x11::read_primary(0, selection::kReadLimit, max_bytes);
    if (!got) return {};
    return selection::selection_from_bytes(got->bytes, got->latin1);
}

TEST(PrimarySelection, TheOwnersTextAsUtf8OrLatin1) {
    struct Case {
        Answer answer;
        std::string sent;
        selection::ReadKind kind;
        std::string text;
    } cases[] = {
        {Answer::Utf8, "  ACME\n Bio ", selection::ReadKind::Selection, "  ACME\n Bio "},
        {Answer::Utf8, "艾可生物", selection::ReadKind::Selection, "艾可生物"},
        {Answer::Utf8,
         "A\xff"
         "B",
         selection::ReadKind::Selection,
         "A\xEF\xBF\xBD"
         "B"},
        {Answer::StringOnly, "Caf\xe9", selection::ReadKind::Selection, "Café"},
        {Answer::Utf8, " \n\t ", selection::ReadKind::Nothing, ""},
        {Answer::Utf8, "", selection::ReadKind::Nothing, ""},
    };
    // Blank space around text is kept, but text of blank space alone counts as nothing. Each case
    // has its own owner, which is gone before the next one claims the selection.
    for (const auto& c : cases) {
        Owner owner(c.answer, c.sent);
        auto read = read_now();
        EXPECT_EQ(read.kind, c.kind) << c.sent;
        EXPECT_EQ(read.text.value_or(""), c.text) << c.sent;
        // Only PRIMARY was asked for; the clipboard keeps its owner.
        for (Atom asked : owner.asked()) EXPECT_EQ(asked, Atom(XA_PRIMARY));
        EXPECT_TRUE(owner.still_owns_clipboard());
    }
}

TEST(PrimarySelection, NoOwnerIsNothing) {
    EXPECT_FALSE(x11::read_primary(0, selection::kReadLimit, selection::kReadMaxBytes));
}

// The lower bound shows that the reader really waited for the owner, and the upper one that it
// gave up soon after its limit.
TEST(PrimarySelection, ASilentOwnerIsNothingAfterTheLimit) {
    Owner owner(Answer::Silent, "never sent");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(x11::read_primary(0, selection::kReadLimit, selection::kReadMaxBytes));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 380ms);
    EXPECT_LE(took, 600ms);
}

TEST(PrimarySelection, AnIncrementalTransferIsFollowedAndCutAtTheLimit) {
    std::string big;
    // The numbered words differ along the text, so a lost, repeated or swapped piece would show in
    // the comparison.
    for (int i = 0; big.size() < 200 * 1024; ++i) big += "word" + std::to_string(i) + " ";
    {
        Owner owner(Answer::Incremental, big);
        auto got = x11::read_primary(0, selection::kReadLimit, selection::kReadMaxBytes);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, big);
    }
    {
        Owner owner(Answer::Incremental, big);
        // The limit of 102400 bytes falls inside the second piece, which covers bytes 65536 to
        // 131071, so the reader must cut within a piece and not only between pieces.
        auto got = x11::read_primary(0, selection::kReadLimit, 100 * 1024);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, big.substr(0, 100 * 1024));
    }
}

}  // namespace
}  // namespace quov

// The environment is registered before the tests run, so its server is up for the first of them.
// GoogleTest takes ownership of the object and deletes it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new quov::XServer);
    return RUN_ALL_TESTS();
}
