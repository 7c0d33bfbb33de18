#pragma once
// Bytes from the operating system's secure random source.
#include "core/crypto/bytes.hpp"
#include "core/error.hpp"

#include <cstddef>

namespace nubo::core::crypto {

Result<Bytes> random_bytes(std::size_t count);

}  // namespace nubo::core::crypto
