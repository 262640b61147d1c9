// The brief's commands: app_brief (the Today card's counts and up to five lines) and
// app_brief_full (the service's week brief, unchanged, for brief.html).
#pragma once

namespace quov {

void register_brief_commands();

}  // namespace quov
