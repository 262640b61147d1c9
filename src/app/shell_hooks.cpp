/*
 * Lends the folder store to the local search as plain functions, and registers the command that
 * runs that search. Each function calls one store query, passes its error on unchanged, or copies
 * the rows into the search's own types, so no store type crosses over. The command hands
 * search_local the opener itself rather than an open store, so opening happens inside the blocking
 * task.
 */
#include "app/shell_hooks.h"

#include "base/tasks.h"
#include "core/commands.h"
#include "folders/index.h"
#include "folders/passage_search.h"
#include "folders/records.h"

#include <memory>

namespace quov {

Result<LocalStore> open_local_store() {
    auto opened = folder_index();
    if (!opened) return opened.error();
    // The functions share the one connection; it closes with the last of them.
    auto db = std::make_shared<Store>(std::move(opened.value()));
    LocalStore store;
    store.list_folders = [db]() -> Result<std::vector<LocalFolder>> {
        auto folders = list_folders(db->get());
        if (!folders) return folders.error();
        std::vector<LocalFolder> out;
        for (const Folder& f : *folders) out.push_back({f.id, f.name});
        return out;
    };
    store.folder_files = [db](std::int64_t folder) -> Result<std::vector<LocalFile>> {
        auto files = folder_files(db->get(), folder);
        if (!files) return files.error();
        std::vector<LocalFile> out;
        for (const FileRow& f : *files) out.push_back({f.rel_path, f.status});
        return out;
    };
    store.search_passages = [db](std::int64_t folder, const std::string& query,
                                 std::size_t limit) -> Result<std::vector<LocalPassage>> {
        // The query takes a signed limit, hence the cast.
        auto hits = search_passages(db->get(), folder, query, static_cast<std::int64_t>(limit));
        if (!hits) return hits.error();
        std::vector<LocalPassage> out;
        for (const PassageHit& hit : *hits)
            out.push_back({hit.file, std::string(write_unit(hit.unit)), hit.number, hit.text});
        return out;
    };
    return store;
}

void register_shell_hook_commands() {
    attach_command_body("app_search_local", [](const CommandArgs& args, const Caller&) {
        std::string query = args.text("query");
        // The task holds its own copy of the query; get() makes the command wait for the answer.
        return spawn_blocking_for([query] { return search_local(query, open_local_store); }).get();
    });
}

}  // namespace quov
