#include "core/crypto/openssl.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace nubo::core::crypto {

void start_openssl() { OPENSSL_init_ssl(0, nullptr); }

}  // namespace nubo::core::crypto
