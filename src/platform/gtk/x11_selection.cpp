#include "platform/gtk/x11_selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cerrno>
#include <functional>

namespace quov::x11 {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Our own connection and an unmapped window to receive the answer; both go when the read ends.
struct Connection {
    Display* display = nullptr;
    Window window = 0;
    ~Connection() {
        if (!display) return;
        if (window) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

// The next event that `wanted` accepts, or false once the deadline has passed.
bool next_event(Display* display, SteadyClock::time_point deadline,
                const std::function<bool(const XEvent&)>& wanted, XEvent& out) {
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &out);
            if (wanted(out)) return true;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return false;
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        if (poll(&ready, 1, int(left.count())) < 0 && errno != EINTR) return false;
    }
}

// Reads and deletes the property; appends its bytes (when it holds 8-bit items) up to
// `max_bytes` in all. `full` turns true when that limit was reached.
bool take_property(Display* display, Window window, Atom property, std::size_t max_bytes,
                   std::string& out, Atom& type, bool& full) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long room = long((max_bytes - out.size() + 3) / 4);
    if (XGetWindowProperty(display, window, property, 0, room, True, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success)
        return false;
    if (data && format == 8) {
        std::size_t n = std::min<std::size_t>(items, max_bytes - out.size());
        out.append(reinterpret_cast<const char*>(data), n);
    }
    if (data) XFree(data);
    full = out.size() >= max_bytes || after > 0;
    return true;
}

}  // namespace

std::optional<SelectionBytes> read_primary(std::uint32_t time, std::chrono::milliseconds limit,
                                           std::size_t max_bytes) {
    const auto deadline = SteadyClock::now() + limit;
    Connection c;
    c.display = XOpenDisplay(nullptr);
    if (!c.display) return std::nullopt;
    // A server that ends during the read fails the read; Xlib's default would end the process.
    XSetIOErrorExitHandler(c.display, [](Display*, void*) {}, nullptr);
    Display* d = c.display;
    if (XGetSelectionOwner(d, XA_PRIMARY) == None) return std::nullopt;

    c.window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, c.window, PropertyChangeMask);
    const Atom property = XInternAtom(d, "QUOV_SELECTION", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom incr = XInternAtom(d, "INCR", False);

    for (Atom target : {utf8, Atom(XA_STRING)}) {
        XConvertSelection(d, XA_PRIMARY, target, property, c.window, time ? time : CurrentTime);
        XEvent event;
        auto answered = [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == c.window;
        };
        if (!next_event(d, deadline, answered, event)) return std::nullopt;
        if (event.xselection.property == None) continue;  // refused: try the next target

        SelectionBytes got;
        Atom type = None;
        bool full = false;
        if (!take_property(d, c.window, property, max_bytes, got.bytes, type, full))
            return std::nullopt;
        if (type == incr) {
            // Deleting the INCR property asked for the first piece; an empty piece ends it.
            got.bytes.clear();
            auto new_piece = [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == c.window &&
                       e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
            };
            for (;;) {
                if (!next_event(d, deadline, new_piece, event)) return std::nullopt;
                std::size_t before = got.bytes.size();
                if (!take_property(d, c.window, property, max_bytes, got.bytes, type, full))
                    return std::nullopt;
                if (got.bytes.size() == before || full) break;
            }
        }
        got.latin1 = type == XA_STRING;
        return got;
    }
    return std::nullopt;
}

}  // namespace quov::x11
