// The program's link, pop-up and download decisions for the web views, gathered from the shell
// layer for the platform layer, which only carries them out; and what the main window's file
// drops do: tell the page, keep the dropped paths for the deal folder it shows.
#pragma once

#include "platform/drops.h"
#include "platform/shell_links.h"

namespace quov {

web::LinkDecisions link_decisions();
// Hands the record screen's opener down to the shell's link commands and the look-up.
void set_record_page_hooks();
drops::DropHooks drop_hooks();

}  // namespace quov
