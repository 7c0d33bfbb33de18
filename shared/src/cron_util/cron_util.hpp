#pragma once
// Schedule expressions as agents and people write them: the classic five fields, or the parser's
// six or seven with seconds first.
#include "core/error.hpp"

#include <string>
#include <string_view>

namespace nubo::cron_util {

// Trimmed; five fields get "0 " in front so the schedule fires at second 0.
std::string normalize(std::string_view expression);
// The parser's own message when the normalised expression does not parse.
Result<void> validate(std::string_view expression);

}  // namespace nubo::cron_util
