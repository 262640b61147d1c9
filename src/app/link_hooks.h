// The program's link, pop-up and download decisions for the web views, gathered from the shell
// layer for the platform layer, which only carries them out.
#pragma once

#include "platform/shell_links.h"

namespace quov {

web::LinkDecisions link_decisions();

}  // namespace quov
