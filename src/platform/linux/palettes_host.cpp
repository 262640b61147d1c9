// palettes.h, hotkey.h and clipboard.h carried out by the shell module's palettes entry, and the
// callbacks through which it reports hot-key presses and palettes losing the focus.
#include "platform/shell_palettes.h"

#include "platform/clipboard.h"
#include "platform/hotkey.h"
#include "platform/palettes.h"
#include "platform/selection_text.h"

#include <mutex>

namespace quov {
namespace {

constexpr const char* kNotLoaded = "the desktop shell is not loaded";

// Guards the two handlers below. The callbacks hold it only while copying a handler, so a running
// handler may install another one.
std::mutex handlers_lock;
std::function<void(const hotkey::Press&)> hotkey_handler;
std::function<void(const std::string&)> focus_lost_handler;

void host_hotkey_pressed(const char* accelerator, uint32_t time) {
    std::function<void(const hotkey::Press&)> handler;
    {
        std::lock_guard guard(handlers_lock);
        handler = hotkey_handler;
    }
    // An empty handler means that nobody is listening and the press is dropped.
    if (handler) handler(hotkey::Press{accelerator, time});
}

void host_focus_lost(const char* label) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard guard(handlers_lock);
        handler = focus_lost_handler;
    }
    if (handler) handler(label);
}

// Lives as long as the program, because attach() is given its address rather than a copy.
const QuovPalettesHost palettes_callbacks = {host_hotkey_pressed, host_focus_lost};

// The module's palettes table, attached to our callbacks on first use; null before the module is
// in the process.
const QuovPalettesTable* palettes() {
    static std::mutex lock;
    static const QuovPalettesTable* table = nullptr;
    // Serialises the first use, so that attach() runs once. Because it is still held during
    // attach(), the module must not cause a call to palettes() on the same thread from there.
    std::lock_guard guard(lock);
    if (table) return table;
    auto entry = reinterpret_cast<QuovPalettesEntryFn>(loaded_shell_symbol(QUOV_PALETTES_ENTRY));
    // A version the module does not offer shows up as a null table, which callers report in the
    // same way as a module that is not loaded.
    table = entry ? entry(QUOV_PALETTES_VERSION) : nullptr;
    if (table) table->attach(&palettes_callbacks);
    return table;
}

Result<void> checked(int result, const QuovShellError& error) {
    if (result < 0) return fail(error.text);
    return {};
}

// Shared path for calls that name a window and may fail: it fetches the table, prepares the error
// buffer and turns the result into a Result. The op receives the table, the label as a C string
// and the error, and returns the module's int; further arguments are captured, as present() does
// with event_time.
template <typename Op>
Result<void> on_window(const std::string& window, Op op) {
    auto* table = palettes();
    if (!table) return fail(kNotLoaded);
    QuovShellError error{};
    return checked(op(table, window.c_str(), &error), error);
}

}  // namespace

namespace web {

Result<void> make_palette(const std::string& window) {
    return on_window(window, [](auto* t, const char* w, auto* e) { return t->make_palette(w, e); });
}

// Three outcomes come through one int: a negative answer is an error, 1 is true, and any other
// value is false. It cannot use on_window(), which would drop the difference between 0 and 1.
Result<bool> is_active(const std::string& window) {
    auto* table = palettes();
    if (!table) return fail(kNotLoaded);
    QuovShellError error{};
    int answer = table->is_active(window.c_str(), &error);
    if (answer < 0) return fail(error.text);
    return answer == 1;
}

// Asks the palettes table, whereas menu::focused_window() asks the menus table; the two lookups
// are separate.
std::optional<std::string> focused_window() {
    auto* table = palettes();
    if (!table) return std::nullopt;
    std::string label;
    // Copies the text during the callback, so nothing here depends on how long the module keeps
    // its own string.
    auto take = [](void* context, const char* text) { *static_cast<std::string*>(context) = text; };
    if (table->focused_window(take, &label) != 1) return std::nullopt;
    return label;
}

Result<void> present(const std::string& window, std::uint32_t event_time) {
    return on_window(window, [event_time](auto* t, const char* w, auto* e) {
        return t->present(w, event_time, e);
    });
}

std::optional<Monitor> pointer_monitor() {
    auto* table = palettes();
    QuovMonitor m{};
    // The order matters: the table is tested before it is used, and m is read below only after an
    // answer of 1.
    if (!table || table->pointer_monitor(&m) != 1) return std::nullopt;
    return Monitor{m.x, m.y, m.width, m.height, m.scale, m.primary != 0};
}

Result<void> move_to(const std::string& window, int x, int y) {
    return on_window(window,
                     [x, y](auto* t, const char* w, auto* e) { return t->move_to(w, x, y, e); });
}

// Only stores the handler. Reports start once some other call, such as make_palette(), has gone
// through palettes() and attached the callbacks. An empty function switches the reports off.
void on_focus_lost(std::function<void(const std::string& window)> handler) {
    std::lock_guard guard(handlers_lock);
    focus_lost_handler = std::move(handler);
}

ForeignWindow active_foreign_window() {
    auto* table = palettes();
    // Zero stands for having no table to ask.
    return table ? table->active_foreign_window() : 0;
}

// Does not go through on_window() because the target is a ForeignWindow value, not the label of
// one of the program's windows.
Result<void> activate_foreign_window(ForeignWindow window, std::uint32_t event_time) {
    auto* table = palettes();
    if (!table) return fail(kNotLoaded);
    QuovShellError error{};
    return checked(table->activate_foreign_window(window, event_time, &error), error);
}

}  // namespace web

namespace hotkey {

// Replaces any earlier handler. It does not attach the callbacks itself; register_shortcut() does
// that through palettes().
void set_handler(std::function<void(const Press&)> handler) {
    std::lock_guard guard(handlers_lock);
    hotkey_handler = std::move(handler);
}

Result<void> register_shortcut(const std::string& accelerator) {
    auto* table = palettes();
    if (!table) return fail(kNotLoaded);
    QuovShellError error{};
    return checked(table->register_hotkey(accelerator.c_str(), &error), error);
}

}  // namespace hotkey

namespace selection {

SelectionRead read_selection(std::uint32_t event_time, std::chrono::milliseconds limit) {
    auto* table = palettes();
    // A missing module and any answer other than 1 both give a default SelectionRead; no error
    // text is passed on.
    if (!table) return {};
    // The callback has a single context pointer but two things to deliver, so both are gathered in
    // one local struct.
    struct Taken {
        std::string bytes;
        bool latin1 = false;
    } taken;
    auto take = [](void* context, const char* bytes, size_t size, int latin1) {
        auto* t = static_cast<Taken*>(context);
        // Assigned with an explicit size, so zero bytes in the selection do not cut it short.
        t->bytes.assign(bytes, size);
        t->latin1 = latin1 != 0;
    };
    // The limit is passed as a whole number of milliseconds and must fit an int; kReadMaxBytes is
    // passed along as the size bound.
    if (table->read_selection(event_time, int(limit.count()), kReadMaxBytes, take, &taken) != 1)
        return {};
    // Conversion waits until the table call is over; the callback only copies the raw bytes and
    // the flag that says how to read them.
    return selection_from_bytes(taken.bytes, taken.latin1);
}

}  // namespace selection
}  // namespace quov
