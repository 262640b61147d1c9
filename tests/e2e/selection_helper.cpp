// A program the user selects text in, for the look-up test under Xvfb: a small window that owns
// PRIMARY (the selected text given on the command line) and CLIPBOARD ("clipboard-kept"), answers
// UTF8_STRING requests, and reports on standard output what reached it: "KEY <key name>" for every
// key press and "ASKED <selection>" for every request. With --grab it holds Alt+Shift+B first.
// Prints "WINDOW <id>" once it runs; ends when standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void answer(Display* d, const XSelectionRequestEvent& request, Atom utf8, const std::string& text) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    if (request.target == utf8 || request.target == XA_STRING) {
        XChangeProperty(d, request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
        reply.xselection.property = request.property;
    }
    XSendEvent(d, request.requestor, False, 0, &reply);
    XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
    bool grab = argc > 2 && std::strcmp(argv[2], "--grab") == 0;
    std::string selected = argc > 1 ? argv[1] : "";
    const std::string clipboard_text = "clipboard-kept";
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = DefaultRootWindow(d);
    Window w = XCreateSimpleWindow(d, root, 100, 100, 400, 200, 0, 0, 0xffffff);
    XStoreName(d, w, "quov-helper");
    XSelectInput(d, w, KeyPressMask | FocusChangeMask);
    XMapWindow(d, w);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    XSetSelectionOwner(d, XA_PRIMARY, w, CurrentTime);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    if (grab) {
        KeyCode b = XKeysymToKeycode(d, XK_b);
        for (unsigned locks :
             {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XGrabKey(d, b, Mod1Mask | ShiftMask | locks, root, True, GrabModeAsync, GrabModeAsync);
    }
    XSync(d, False);
    std::printf("WINDOW %lu\n", w);
    std::fflush(stdout);

    for (;;) {
        pollfd ready[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
        poll(ready, 2, 100);
        if (ready[1].revents) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == KeyPress) {
                const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
                std::printf("KEY %s\n", name ? name : "?");
            } else if (event.type == SelectionRequest) {
                const auto& request = event.xselectionrequest;
                std::printf("ASKED %s\n", request.selection == clipboard ? "CLIPBOARD" : "PRIMARY");
                answer(d, request, utf8,
                       request.selection == clipboard ? clipboard_text : selected);
            }
            std::fflush(stdout);
        }
    }
    XCloseDisplay(d);
    return 0;
}
