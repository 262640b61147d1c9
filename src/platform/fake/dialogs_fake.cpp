/*
 * Answers folder pickers from a preset instead of showing a window. A test sets the answer first,
 * pick_folder() records the request and calls back before it returns, and the recorded pickers can
 * be read afterwards. Until an answer is set, the picker acts as if the user had cancelled.
 */
#include "platform/fake/dialogs_fake.h"

#include "platform/dialogs.h"

#include <mutex>

namespace quov {
namespace {

struct FakeDialogs {
    std::mutex lock;
    Result<std::optional<std::string>> answer = std::optional<std::string>{};
    dialogs_fake::PickerBehaviour behaviour = dialogs_fake::PickerBehaviour::Answer;
    std::vector<dialogs::FolderPicker> pickers;
};

FakeDialogs& fakes() {
    static FakeDialogs state;
    return state;
}

}  // namespace

namespace dialogs {

void pick_folder(const FolderPicker& picker, FolderAnswer answer) {
    Result<std::optional<std::string>> chosen = std::optional<std::string>{};
    dialogs_fake::PickerBehaviour behaviour;
    {
        auto& state = fakes();
        std::lock_guard guard(state.lock);
        state.pickers.push_back(picker);
        // Copied, not moved, so the same preset serves later pickers too.
        chosen = state.answer;
        behaviour = state.behaviour;
    }
    // Called after the lock is released, so the callback may open another picker or change the
    // preset without deadlock.
    if (behaviour == dialogs_fake::PickerBehaviour::Answer) answer(std::move(chosen));
}

}  // namespace dialogs

namespace dialogs_fake {

void set_folder_answer(Result<std::optional<std::string>> answer, PickerBehaviour behaviour) {
    auto& state = fakes();
    std::lock_guard guard(state.lock);
    state.answer = std::move(answer);
    state.behaviour = behaviour;
}

std::vector<std::string> picker_titles() {
    std::vector<std::string> titles;
    // pickers_opened() takes the lock itself; holding it here as well would lock the mutex twice.
    for (const auto& picker : pickers_opened()) titles.push_back(picker.title);
    return titles;
}

std::vector<dialogs::FolderPicker> pickers_opened() {
    auto& state = fakes();
    std::lock_guard guard(state.lock);
    return state.pickers;
}

}  // namespace dialogs_fake
}  // namespace quov
