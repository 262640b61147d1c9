// The program's side of the shell module's files entry: the PDF viewer and the main window's file
// drops, marshalled between pdfview.h and drops.h and the module's C table.
#include "platform/drops.h"
#include "platform/pdfview.h"
#include "platform/shell_files.h"

#include <mutex>

namespace quov {
namespace {

constexpr const char* kNotLoaded = "the desktop shell is not loaded";

// Shared by the drops and the viewer. Only a table that was found is kept; after a null the next
// call tries again.
const QuovFilesTable* files_table() {
    static std::mutex lock;
    static const QuovFilesTable* table = nullptr;
    std::lock_guard guard(lock);
    if (table) return table;
    auto entry = reinterpret_cast<QuovFilesEntryFn>(loaded_shell_symbol(QUOV_FILES_ENTRY));
    table = entry ? entry(QUOV_FILES_VERSION) : nullptr;
    return table;
}

// The C callbacks carry no context, so they find their hooks through this one set, made on first
// use.
drops::DropHooks& hooks() {
    static drops::DropHooks set;
    return set;
}

// Looks the hook up at each call, so hooks set after attach_drop_hooks still take effect; an empty
// one is skipped.
void host_hovering(int inside) {
    if (hooks().hovering) hooks().hovering(inside != 0);
}

void host_dropped(const char* uri_list) {
    if (hooks().dropped) hooks().dropped(uri_list ? uri_list : "");
}

pdfview::ViewerHooks& viewer_hooks() {
    static pdfview::ViewerHooks set;
    return set;
}

// Null texts become "", since a std::string cannot be built from null.
void host_viewer_failed(const char* path, const char* reason) {
    if (viewer_hooks().failed) viewer_hooks().failed(path ? path : "", reason ? reason : "");
}

void host_page_drawn(const char* path, uint32_t page) {
    if (viewer_hooks().page_drawn) viewer_hooks().page_drawn(path ? path : "", page);
}

}  // namespace

namespace drops {

void set_drop_hooks(DropHooks set) {
    hooks() = std::move(set);
}

void attach_drop_hooks() {
    const QuovFilesTable* table = files_table();
    // Nothing is attached or remembered without the table, so this has to be called again once the
    // shell is loaded.
    if (!table) return;
    QuovDropHost host{host_hovering, host_dropped};
    table->attach_drops(&host);
}

}  // namespace drops

namespace pdfview {

void set_viewer_hooks(ViewerHooks set) {
    viewer_hooks() = std::move(set);
}

Result<void> show_pdf(const std::string& path, const std::vector<std::string>& phrases,
                      std::uint32_t page) {
    const QuovFilesTable* table = files_table();
    if (!table) return fail(kNotLoaded);
    static std::once_flag attached;
    // Runs once per process, before the first document is shown, so that its failures and drawn
    // pages can be reported. It sits after the null check: a call made before the shell is loaded
    // does not use up the flag.
    std::call_once(attached, [table] {
        const QuovViewerHost host{host_viewer_failed, host_page_drawn};
        table->set_viewer_host(&host);
    });
    // The pointers borrow from `phrases`, which outlives the call; no phrases gives a count of 0.
    std::vector<const char*> list;
    list.reserve(phrases.size());
    for (const std::string& phrase : phrases) list.push_back(phrase.c_str());
    QuovShellError error{};
    if (table->show_pdf(path.c_str(), list.data(), int(list.size()), page, &error) < 0)
        return fail(error.text);
    return {};
}

}  // namespace pdfview
}  // namespace quov
