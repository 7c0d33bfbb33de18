#pragma once
// Units for the body limits that routes set beside their registration.
#include <cstddef>

namespace nubo::routes {

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * kKiB;

}  // namespace nubo::routes
