#include "shell/site_pages.h"

#include "core/region.h"
#include "core/settings.h"
#include "shell/web_window.h"

namespace quov {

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

}  // namespace quov
