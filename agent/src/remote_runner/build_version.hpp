#pragma once
#include <string_view>

namespace nubo::remote_runner {

// The commit this program was built from: its short id and date, as in "0123456789 (2026-01-31)".
std::string_view build_version();

}  // namespace nubo::remote_runner
