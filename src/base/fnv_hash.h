// FNV-1a, 64 bits: a short stable digest of bytes (request keys, answers a page already has).
// Not for anything an adversary may choose to collide.
#pragma once

#include <cstdint>
#include <string_view>

namespace quov {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;

// Continues `hash` over `bytes`; start from kFnvOffsetBasis.
constexpr std::uint64_t fnv1a_64(std::string_view bytes, std::uint64_t hash = kFnvOffsetBasis) {
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace quov
