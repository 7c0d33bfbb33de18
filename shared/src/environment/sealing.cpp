#include "shared/src/environment/sealing.hpp"

#include "core/crypto/digest.hpp"
#include "core/crypto/gcm.hpp"
#include "core/crypto/random.hpp"
#include "core/env.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <atomic>
#include <string>

namespace nubo::environment {

namespace {

constexpr const char* kKeyVariable = "WORLD_SECRETS_KEY";
constexpr const char* kPreviousVariable = "WORLD_SECRETS_KEY_PREVIOUS";
constexpr std::string_view kAadLabel = "world-environment:v1";
constexpr std::string_view kStableNonceLabel = "world-environment:stable-nonce:v1";

struct Keys {
    std::optional<Key> master;
    std::vector<Key> previous;
};

// Set once by initialize and only read afterwards.
std::atomic<const Keys*> g_keys{nullptr};

const Keys& keys() {
    static const Keys none;
    const Keys* k = g_keys.load(std::memory_order_acquire);
    return k ? *k : none;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64 with "=" padding; a text whose padding or leftover bits are not canonical is
// refused, so that every key has exactly one written form.
std::optional<Bytes> decode_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size() - pad; ++i) {
        int v = base64_value(text[i]);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

ByteView view(const Key& key) { return ByteView(key.data(), key.size()); }

Result<Bytes> decrypt_checked(const Key& key, const Uuid& owner, std::string_view name, ByteView ciphertext,
                              ByteView nonce) {
    if (nonce.size() != core::crypto::kGcmNonceSize || ciphertext.size() < core::crypto::kGcmTagSize)
        return fail(std::string(kDecryptionFailed));
    auto opened = core::crypto::aes_256_gcm_open(view(key), nonce, aad(owner, name), ciphertext);
    if (!opened) return fail(std::string(kDecryptionFailed));
    return std::move(*opened);
}

}  // namespace

void initialize() {
    auto current = core::env::get(kKeyVariable);
    core::env::unset(kKeyVariable);
    auto previous = core::env::get(kPreviousVariable);
    core::env::unset(kPreviousVariable);

    auto* loaded = new Keys{current ? parse_key(*current) : std::nullopt, parse_keys(previous.value_or(""))};
    const Keys* expected = nullptr;
    if (!g_keys.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) delete loaded;
}

bool configured() { return keys().master.has_value(); }

bool rotating() { return configured() && !keys().previous.empty(); }

Result<Key> master_key() {
    if (!keys().master) return fail(std::string(kNotConfigured));
    return *keys().master;
}

std::span<const Key> previous_keys() { return keys().previous; }

std::optional<Key> parse_key(std::string_view text) {
    auto bytes = decode_base64(text);
    if (!bytes || bytes->size() != Key{}.size()) return std::nullopt;
    Key key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::vector<Key> parse_keys(std::string_view text) {
    std::vector<Key> out;
    std::size_t start = 0;
    auto take = [&](std::size_t end) {
        if (end <= start) return;
        if (auto key = parse_key(text.substr(start, end - start))) out.push_back(*key);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t c = core::text::next_code_point(text, i);
        if (c == U',' || core::text::is_white_space(c)) {
            take(at);
            start = i;
        }
    }
    take(text.size());
    return out;
}

Bytes aad(const Uuid& owner, std::string_view name) {
    Bytes out(kAadLabel.size() + owner.size() + 4 + name.size());
    auto at = std::copy(kAadLabel.begin(), kAadLabel.end(), out.begin());
    at = std::copy(owner.begin(), owner.end(), at);
    const auto n = static_cast<std::uint32_t>(name.size());
    for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>((n >> shift) & 0xff);
    std::copy(name.begin(), name.end(), at);
    return out;
}

Result<Sealed> encrypt(const Key& key, const Uuid& owner, std::string_view name, ByteView value) {
    auto nonce = core::crypto::random_bytes(core::crypto::kGcmNonceSize);
    if (!nonce) return fail(std::string(kEncryptionFailed));
    auto sealed = core::crypto::aes_256_gcm_seal(view(key), *nonce, aad(owner, name), value);
    if (!sealed) return fail(std::string(kEncryptionFailed));
    return Sealed{std::move(*sealed), std::move(*nonce)};
}

Result<Sealed> encrypt_stable(const Key& key, const Uuid& owner, std::string_view name, ByteView value) {
    // A key of its own for the nonces, so that the sealing key never keys a MAC over values.
    auto nonce_key = core::crypto::hkdf_sha256(view(key), {}, kStableNonceLabel, Key{}.size());
    if (!nonce_key) return fail(std::string(kEncryptionFailed));
    auto input = aad(owner, name);
    input.insert(input.end(), value.data(), value.data() + value.size());
    auto nonce = core::crypto::hmac_sha256(*nonce_key, input);
    nonce.resize(core::crypto::kGcmNonceSize);
    auto sealed = core::crypto::aes_256_gcm_seal(view(key), nonce, aad(owner, name), value);
    if (!sealed) return fail(std::string(kEncryptionFailed));
    return Sealed{std::move(*sealed), std::move(nonce)};
}

Result<Bytes> decrypt(const Key& key, const Uuid& owner, std::string_view name, ByteView ciphertext,
                      ByteView nonce) {
    return decrypt_checked(key, owner, name, ciphertext, nonce);
}

Result<Bytes> open(const Uuid& owner, std::string_view name, ByteView ciphertext, ByteView nonce) {
    auto current = NUBO_TRY(master_key());
    auto opened = open_with_keys(current, previous_keys(), owner, name, ciphertext, nonce);
    if (!opened) return fail(std::string(kDecryptionFailed));
    return std::move(opened->value);
}

std::optional<Opened> open_with_keys(const Key& current, std::span<const Key> previous, const Uuid& owner,
                                     std::string_view name, ByteView ciphertext, ByteView nonce) {
    if (auto value = decrypt_checked(current, owner, name, ciphertext, nonce)) return Opened{std::move(*value), false};
    for (const auto& key : previous) {
        if (auto value = decrypt_checked(key, owner, name, ciphertext, nonce)) return Opened{std::move(*value), true};
    }
    return std::nullopt;
}

}  // namespace nubo::environment
