#pragma once
// Sealing of the secret values kept in the database (keys, key variants, shared keys, webhook
// secrets): AES-256-GCM under one process-wide secrets key, bound to the owner and the name that a
// value is stored as, so that it opens only as that thing.
#include "core/crypto/bytes.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace nubo::environment {

using core::crypto::Bytes;
using core::crypto::ByteView;
using Key = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kNotConfigured = "environment encryption is not configured";
inline constexpr std::string_view kEncryptionFailed = "environment encryption failed";
inline constexpr std::string_view kDecryptionFailed = "environment decryption failed";

struct Sealed {
    Bytes ciphertext;  // with the 16-byte tag appended
    Bytes nonce;       // 12 bytes, fresh for every sealing
};

struct Opened {
    Bytes value;
    bool by_previous = false;  // only an earlier key opened it
};

// Reads WORLD_SECRETS_KEY and WORLD_SECRETS_KEY_PREVIOUS and removes both from the process
// environment, so that no child inherits them. The first call sets the keys for the life of the
// process; later calls only remove the variables again. Other threads may read the environment
// meanwhile: reads and removals go through core::env, under its lock. A missing or unusable key
// leaves sealing unconfigured, without a message.
void initialize();
bool configured();
// A current key and at least one earlier key.
bool rotating();
// The current key, or kNotConfigured.
Result<Key> master_key();
// The earlier keys in the order the setting lists them.
std::span<const Key> previous_keys();

// Standard Base64 of exactly 32 bytes, padding required and canonical; the text is not trimmed.
std::optional<Key> parse_key(std::string_view text);
// Keys separated by commas and Unicode white space; pieces that are not keys are dropped.
std::vector<Key> parse_keys(std::string_view text);

// The associated data: "world-environment:v1", the owner's 16 bytes, the name's byte length
// (4 bytes, big-endian) and the name.
Bytes aad(const Uuid& owner, std::string_view name);

Result<Sealed> encrypt(const Key& key, const Uuid& owner, std::string_view name, ByteView value);
// The same value under the same key, owner and name always seals to the same bytes (the nonce is
// derived from them), so that stored values can be compared for equality without opening them.
// For values that must compare; every other value takes encrypt's fresh nonce.
Result<Sealed> encrypt_stable(const Key& key, const Uuid& owner, std::string_view name, ByteView value);
Result<Bytes> decrypt(const Key& key, const Uuid& owner, std::string_view name, ByteView ciphertext, ByteView nonce);
// With the current key, then each earlier key.
Result<Bytes> open(const Uuid& owner, std::string_view name, ByteView ciphertext, ByteView nonce);
// The same order over the keys given; nothing when no key opens the value.
std::optional<Opened> open_with_keys(const Key& current, std::span<const Key> previous, const Uuid& owner,
                                     std::string_view name, ByteView ciphertext, ByteView nonce);

}  // namespace nubo::environment
