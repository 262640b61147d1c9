// E-mail files (RFC 5322 with MIME): the address headers, date, subject, first text body and
// attachment names composed into one section named after the subject.
#pragma once

#include "base/result.h"
#include "readers/outcome.h"

#include <string>
#include <string_view>
#include <vector>

namespace quov {

inline constexpr std::string_view kReasonMailUnreadable = "the email could not be read";

struct MailAddress {
    std::string name;
    std::string address;
};

// "Name <address>", the name or the address alone, joined with ", "; empty ones skipped.
std::string join_addresses(const std::vector<MailAddress>& addresses);

Result<Section> read_email(const std::string& path);
// The same on the message's bytes.
Result<Section> read_email_bytes(std::string_view bytes);

}  // namespace quov
