// An XEmbed system tray for the status-bar test under Xvfb, as a desktop without a
// StatusNotifierItem host has one: a strip at the screen's top right that owns the tray selection,
// tells the icons its foreground colour (_NET_SYSTEM_TRAY_COLORS) and embeds the icon that asks to
// be docked. Usage: xembed_tray dark|light [plain]. The dark strip is near black with a white
// foreground, the light one near white with a black one; a plain strip tells no colours, as many
// trays do. Prints "TRAY <x> <y> <width> <height>" (the strip,
// in pixels) once it owns the selection and "ICON <window>" once an icon is embedded (the icon
// then sizes its window itself); ends when standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kStripWidth = 240;
constexpr int kStripHeight = 64;
constexpr int kIconSize = 48;
constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;

void send_embedded_notify(Display* d, Window icon, Window strip) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = icon;
    event.xclient.message_type = XInternAtom(d, "_XEMBED", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = kEmbeddedNotify;
    event.xclient.data.l[3] = long(strip);
    event.xclient.data.l[4] = 0;
    XSendEvent(d, icon, False, NoEventMask, &event);
}

void announce_manager(Display* d, Window root, Atom selection, Window strip) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = root;
    event.xclient.message_type = XInternAtom(d, "MANAGER", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = long(selection);
    event.xclient.data.l[2] = long(strip);
    XSendEvent(d, root, False, StructureNotifyMask, &event);
}

}  // namespace

int main(int argc, char** argv) {
    const bool dark = argc > 1 && std::strcmp(argv[1], "dark") == 0;
    const bool plain = argc > 2 && std::strcmp(argv[2], "plain") == 0;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const int x = DisplayWidth(d, screen) - kStripWidth;

    XSetWindowAttributes attributes{};
    attributes.background_pixel = dark ? 0x202020 : 0xf0f0f0;
    attributes.override_redirect = True;
    attributes.event_mask = SubstructureNotifyMask;
    const Window strip =
        XCreateWindow(d, root, x, 0, kStripWidth, kStripHeight, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);

    // Foreground, error, warning and success colours, 16 bits a channel.
    const unsigned long fg = dark ? 0xffff : 0;
    unsigned long colors[12] = {fg, fg, fg, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0};
    if (!plain)
        XChangeProperty(d, strip, XInternAtom(d, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<unsigned char*>(colors), 12);
    unsigned long horizontal = 0;
    XChangeProperty(d, strip, XInternAtom(d, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&horizontal), 1);
    XMapRaised(d, strip);

    char name[64];
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screen);
    const Atom selection = XInternAtom(d, name, False);
    const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(d, selection, strip, CurrentTime);
    if (XGetSelectionOwner(d, selection) != strip) return 1;
    announce_manager(d, root, selection, strip);
    XFlush(d);
    std::printf("TRAY %d 0 %d %d\n", x, kStripWidth, kStripHeight);
    std::fflush(stdout);

    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != ClientMessage || event.xclient.message_type != opcode ||
                event.xclient.data.l[1] != kRequestDock)
                continue;
            const Window icon = Window(event.xclient.data.l[2]);
            const int at = (kStripWidth - kIconSize) / 2, top = (kStripHeight - kIconSize) / 2;
            XReparentWindow(d, icon, strip, at, top);
            XResizeWindow(d, icon, kIconSize, kIconSize);
            XMapRaised(d, icon);
            send_embedded_notify(d, icon, strip);
            XFlush(d);
            std::printf("ICON 0x%lx\n", icon);
            std::fflush(stdout);
        }
        if (poll(fds, 2, -1) < 0) break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
