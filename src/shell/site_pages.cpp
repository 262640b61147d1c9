/*
 * Opens pages of the service's site for the stored region, and passes record paths to an opener
 * registered at run time. Without a stored region both site functions fail before any window is
 * opened.
 */
#include "shell/site_pages.h"

#include "core/region.h"
#include "core/settings.h"
#include "shell/web_window.h"

#include <mutex>

namespace quov {
namespace {

std::mutex opener_lock;
RecordPageOpener record_page_opener;

}  // namespace

Result<void> open_sign_in() {
    auto region = load_settings().region;
    if (!region) return fail(std::string(kChooseRegionFirst));
    open_web_window(sign_in_url(*region));
    return {};
}

Result<void> open_site_page(std::string_view path) {
    auto region = load_settings().region;
    if (!region) return fail(std::string(kChooseRegionFirst));
    auto url = site_page_url(*region, path);
    if (!url) return url.error();
    open_web_window(url.value());
    return {};
}

void set_record_page_opener(RecordPageOpener opener) {
    std::lock_guard guard(opener_lock);
    record_page_opener = std::move(opener);
}

bool open_record_page(std::string_view path) {
    // The opener is copied under the lock and called after its release, so it can take its time or
    // register another opener without a deadlock.
    RecordPageOpener opener;
    {
        std::lock_guard guard(opener_lock);
        opener = record_page_opener;
    }
    return opener && opener(path);
}

}  // namespace quov
