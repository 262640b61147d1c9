// Signing update archives the way minisign does, with the test build's update key (its public
// half is the test build's QUOV_UPDATE_PUBLIC_KEY). Test code only.
#pragma once

#include <sodium.h>

#include <cstring>
#include <string>
#include <string_view>

namespace quov::testing_support {

inline constexpr std::string_view kTestUpdatePublicKey =
    "RWSB2pqAvG9K4/j88s/wd8Afaiony9c8fP7dYnrEsm3vpNA5GxkRoxc2";
// The key id (8 bytes) followed by the Ed25519 secret key (64 bytes).
inline constexpr std::string_view kTestUpdateSecretKey =
    "gdqagLxvSuN9mC81aYUhMB7QWS0LzwrnXpJBRj0Uh77lNptmMoZn7fj88s/wd8Afaiony9c8fP7dYnrEsm3vpNA5GxkRo"
    "xc2";

inline std::string to_base64(std::string_view bytes) {
    // The encoded length counts a terminating NUL, which sodium_bin2base64 writes too: 74 bytes
    // give 100 characters plus the NUL. The resize below drops it, so that no NUL lands inside the
    // signature text.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

struct SigningKey {
    unsigned char key_id[8];
    unsigned char secret[64];
};

// Decodes the constant into 72 bytes and splits them at offset 8, the order in which the constant
// holds its two parts.
inline SigningKey test_signing_key() {
    SigningKey key{};
    unsigned char raw[72];
    std::size_t length = 0;
    sodium_base642bin(raw, sizeof raw, kTestUpdateSecretKey.data(), kTestUpdateSecretKey.size(),
                      nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    std::memcpy(key.key_id, raw, 8);
    std::memcpy(key.secret, raw + 8, 64);
    return key;
}

// A minisign signature file's text for `bytes`: prehashed ("ED") unless `legacy`.
inline std::string minisign_signature(std::string_view bytes, std::string_view trusted_comment,
                                      const SigningKey& key = test_signing_key(),
                                      bool legacy = false) {
    // A repeated call returns 1, not a failure, so each signature can start here; only a negative
    // result gives an empty string.
    if (sodium_init() < 0) return {};
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // Unkeyed BLAKE2b at its full 64 bytes. The output length goes into the hash, so a shorter
    // digest would be a different value, not a prefix.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    unsigned char signature[64];
    if (legacy)
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             key.secret);
    else
        crypto_sign_detached(signature, nullptr, digest, sizeof digest, key.secret);
    // The tag must agree with the branch above, since it tells a verifier whether the signature
    // covers the bytes or their digest. Tag, key id and signature make 2 + 8 + 64 = 74 bytes.
    std::string packet = legacy ? "Ed" : "ED";
    packet.append(reinterpret_cast<const char*>(key.key_id), 8);
    packet.append(reinterpret_cast<const char*>(signature), 64);
    // The second signature covers the raw first signature followed by the comment's text, without
    // its "trusted comment: " label or newline. This ties the comment to this one signature.
    std::string signed_comment(reinterpret_cast<const char*>(signature), 64);
    signed_comment += trusted_comment;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), key.secret);
    // Four lines, told apart by position, so the trusted comment must hold no newline. Neither
    // signature covers the first line.
    return "untrusted comment: signature from the test key\n" + to_base64(packet) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           to_base64(std::string_view(reinterpret_cast<const char*>(global), 64)) + "\n";
}

}  // namespace quov::testing_support
