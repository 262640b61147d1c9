/*
 * Turns the dispatcher's callback into a blocking call; the promise is shared with the callback,
 * so that an answer arriving after the minute has run out still has somewhere to go.
 */
#include "support/command_call.h"

#include <chrono>
#include <future>
#include <memory>

namespace quov::testing_support {

CommandAnswer call_from_main_page(std::string_view name, std::string_view args_json) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    call_command(Caller{"main", "quov://localhost"}, name, args_json,
                 [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return {false, "no answer"};
    return future.get();
}

}  // namespace quov::testing_support
