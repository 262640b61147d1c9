// Attaches every module's command bodies to the table; called once at start-up.
#pragma once

namespace quov {

void register_command_bodies();

}  // namespace quov
