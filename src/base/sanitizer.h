// Whether this build runs under AddressSanitizer (g++ or clang), which reserves terabytes of
// address space up front and checks for leaks when the process exits: QUOV_ADDRESS_SANITIZER for
// the preprocessor, kAddressSanitizer for code.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUOV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOV_ADDRESS_SANITIZER 1
#endif
#endif

namespace quov {

#ifdef QUOV_ADDRESS_SANITIZER
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace quov
