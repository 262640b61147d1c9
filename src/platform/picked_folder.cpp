/*
 * Judges a picked folder by comparing its file system stamps with the moment the picker opened.
 * The caller takes picker_opened_now before the picker shows and later hands that moment to
 * take_picked_folder, which returns the path only when picked_folder_age answers Before.
 */
#include "platform/picked_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace quov {
namespace {

// Equal stamps count as after, because one coarse clock tick can cover both the opening and the
// folder's making.
bool at_or_after(const statx_timestamp& stamp, const timespec& moment) {
    return stamp.tv_sec > moment.tv_sec ||
           (stamp.tv_sec == moment.tv_sec && long(stamp.tv_nsec) >= moment.tv_nsec);
}

bool is_empty_folder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_empty(path, error) && !error;
}

}  // namespace

timespec picker_opened_now() {
    // The file system takes its stamps from the coarse clock, which may lag the precise one:
    // a folder made after this moment is never stamped before it.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

PickedFolderAge picked_folder_age(const std::string& path, const timespec& opened) {
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_BTIME | STATX_CTIME, &info) != 0)
        return PickedFolderAge::NotAFolder;
    if (!S_ISDIR(info.stx_mode)) return PickedFolderAge::NotAFolder;
    if (info.stx_mask & STATX_BTIME) {
        return at_or_after(info.stx_btime, opened) ? PickedFolderAge::BornSince
                                                   : PickedFolderAge::Before;
    }
    // A ctime also moves when an old folder's entries or mode change, so only an empty one is
    // suspected; one that cannot be listed counts as not empty and ends as Before.
    if (at_or_after(info.stx_ctime, opened) && is_empty_folder(path))
        return PickedFolderAge::ChangedSince;
    return PickedFolderAge::Before;
}

Result<std::string> take_picked_folder(const std::string& path, const timespec& opened) {
    const PickedFolderAge age = picked_folder_age(path, opened);
    if (age == PickedFolderAge::Before) return path;
    if (age == PickedFolderAge::BornSince) (void)::rmdir(path.c_str());
    return fail(kFolderMadeInPicker);
}

}  // namespace quov
