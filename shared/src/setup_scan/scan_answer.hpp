#pragma once
// The person's answer to the setup request card: the card's state sent back as "- key: value"
// lines, or a word that declines.
#include "shared/src/setup_scan/scan_request.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::setup_scan {

// The "- key: value" lines of a message, keys and values trimmed, in line order.
std::vector<std::pair<std::string, std::string>> answer_lines(std::string_view message);

// "not now", "no", "skip", "nope", "later", "cancel" or "no thanks", in any case, with any full
// stops and exclamation marks after it.
bool is_decline(std::string_view message);

// The scan order of the answer: the offered sources ticked ("look.<source>: true") and the time
// window picked (30 days unless one of the card's windows is named). None for a decline or when
// nothing known is ticked.
std::optional<ScanRequest> parse_request(std::string_view message, const std::vector<std::string>& offered);

}  // namespace nubo::setup_scan
