#pragma once
// Pull-request addresses that runners report.
#include <cstdint>
#include <string_view>

namespace nubo::runners {

// 8 to 512 bytes, "https://" first, no white space, controls, '"', '<', '>' or '\', and only
// digits (at least one) after the last "/pull/".
bool plausible_pr_url(std::string_view url);
// The address is the tracked pull request `number` of `repo` (compared ignoring ASCII case).
bool pr_url_matches(std::string_view url, std::string_view repo, std::int64_t number);

}  // namespace nubo::runners
