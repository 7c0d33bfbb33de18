#include "core/crypto/random.hpp"

#include <openssl/rand.h>

namespace nubo::core::crypto {

Result<Bytes> random_bytes(std::size_t count) {
    Bytes out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        return fail("the secure random source gave no bytes");
    return out;
}

}  // namespace nubo::core::crypto
