#pragma once
// The short present-tense phrase people see of what an agent is doing right now, made from the tool
// it calls.
#include <optional>
#include <string>
#include <string_view>

namespace nubo::progress {

// Never empty: a world tool's own phrase, a coding agent's tool with what it touches, else
// "Using " and the tool's short name.
std::string phrase(std::string_view tool, std::string_view text);

// The phrase of a "tool" event that names its tool, cut to 120 characters; none for other events.
std::optional<std::string> from_event(std::string_view kind, const std::optional<std::string>& tool,
                                      std::string_view text);

}  // namespace nubo::progress
