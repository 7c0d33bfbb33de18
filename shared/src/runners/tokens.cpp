#include "shared/src/runners/tokens.hpp"

#include "core/crypto/digest.hpp"
#include "core/crypto/encoding.hpp"
#include "core/crypto/random.hpp"

namespace nubo::runners {

namespace {
constexpr std::size_t kTokenBytes = 32;
}

Result<std::string> random_token() {
    auto bytes = core::crypto::random_bytes(kTokenBytes);
    if (!bytes) return fail(std::string(kNoRandom));
    return core::crypto::base64url_encode(*bytes);
}

core::crypto::Bytes token_hash(std::string_view token) { return core::crypto::sha256(token); }

}  // namespace nubo::runners
