// The fake calendar service: the access and occurrences a test sets, a switch to make reads
// fail, and the spans that were read.
#pragma once

#include "platform/calendar.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quov::fake_calendar {

void set_access(calendar::Access access);
void set_occurrences(std::vector<calendar::Occurrence> occurrences);
void fail_reads_with(std::optional<std::string> error);
std::vector<std::pair<std::int64_t, std::int64_t>> reads();
std::size_t probes();
// No service, no occurrences, nothing recorded.
void reset();

}  // namespace quov::fake_calendar
