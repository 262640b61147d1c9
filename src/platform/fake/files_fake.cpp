/*
 * Replaces the PDF viewer and the drop hooks with one mutex-guarded record. Calls to show_pdf()
 * are noted for the test or refused with a preset error, while hooks handed over by the program
 * are stored so that a test can fetch and call them.
 */
#include "platform/fake/files_fake.h"

#include <mutex>

namespace quov {
namespace {

struct State {
    std::vector<fake_files::Shown> shown;
    std::optional<std::string> failure;
    drops::DropHooks hooks;
    pdfview::ViewerHooks viewer_hooks;
};

std::mutex lock;
State& state() {
    static State s;
    return s;
}

}  // namespace

namespace pdfview {

Result<void> show_pdf(const std::string& path, const std::vector<std::string>& phrases,
                      std::uint32_t page) {
    std::lock_guard guard(lock);
    // A refused call returns before the push, so shown_pdfs() lists only the successful ones.
    if (state().failure) return fail(*state().failure);
    state().shown.push_back({path, phrases, page});
    return {};
}

void set_viewer_hooks(ViewerHooks hooks) {
    std::lock_guard guard(lock);
    state().viewer_hooks = std::move(hooks);
}

}  // namespace pdfview

namespace drops {

void set_drop_hooks(DropHooks hooks) {
    std::lock_guard guard(lock);
    state().hooks = std::move(hooks);
}

void attach_drop_hooks() {}

}  // namespace drops

namespace fake_files {

std::vector<Shown> shown_pdfs() {
    std::lock_guard guard(lock);
    return state().shown;
}

void fail_viewer_with(std::optional<std::string> error) {
    std::lock_guard guard(lock);
    state().failure = std::move(error);
}

void reset() {
    std::lock_guard guard(lock);
    // Both sets of hooks stay in place; only the shown list and the failure are cleared.
    state().shown.clear();
    state().failure.reset();
}

pdfview::ViewerHooks viewer_hooks() {
    std::lock_guard guard(lock);
    return state().viewer_hooks;
}

drops::DropHooks drop_hooks() {
    std::lock_guard guard(lock);
    // A copy, so the test calls the hooks with the lock already released.
    return state().hooks;
}

}  // namespace fake_files
}  // namespace quov
