#pragma once
// How long an archived agent is kept before it is deleted on its own.
#include <cstdint>

namespace nubo::archive {

inline constexpr std::uint32_t kMaxDeleteDays = 3650;  // ten years of 365 days

// 1 to kMaxDeleteDays; "never" (0) is the caller's to handle before asking.
constexpr bool delete_days_valid(std::uint32_t days) { return days >= 1 && days <= kMaxDeleteDays; }

}  // namespace nubo::archive
