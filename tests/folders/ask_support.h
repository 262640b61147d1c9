// What the deal-folder question tests share: one running folder index on a temporary store, the
// fake service signed in in the global region, a clock whose waits pass at once, and small store
// helpers that put folders and passages in place without reading files.
#pragma once

#include "base/tasks.h"
#include "folders/index.h"
#include "folders/records.h"
#include "support/fake_service/fake_service.h"
#include "support/virtual_time.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quov::testing_support {

fake_service::FakeService& fake();
// Signed in, global region, English, nothing asked yet; the fake reset and watching the store.
void reset_service();
void use_language(const char* language);  // "en_US" or "zh_CN"

std::string store_path();
void sql(const std::string& text);
std::int64_t scalar(const std::string& text);
// Empties folders, files, passages, terms, sent and turns.
void clear_store();
FolderId add_folder(const std::string& path);
std::int64_t add_passage(FolderId folder, const std::string& rel_path, const std::string& text,
                         const std::string& unit = "page", std::uint32_t number = 1,
                         const std::optional<std::string>& name = std::nullopt);

struct CommandResult {
    bool ok = false;
    nlohmann::ordered_json value;  // when ok
    std::string error;             // when not
};
// Calls a command as the main window's page would, and waits for its answer; the deal-folder
// commands' bodies are attached first.
CommandResult call(std::string_view name, const nlohmann::ordered_json& args);

}  // namespace quov::testing_support
