// E-mail messages as hostile input.
#include "readers/read_mail.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Passes the input unchanged to the mail reader and drops the result; only crashes matter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)quov::read_email_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
