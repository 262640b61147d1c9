// The record screen's commands: app_entity (a record as the service answers it) and
// app_entity_list (one page of one of its lists).
#pragma once

namespace quov {

void register_records_commands();

}  // namespace quov
