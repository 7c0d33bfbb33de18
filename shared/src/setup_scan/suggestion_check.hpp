#pragma once
// What a scanning agent suggested, made safe to show and to create: names and values normalised,
// what does not fit dropped, each kept item given a fresh id, a few items of each kind, and the
// whole record under a size budget.
#include "shared/src/setup_scan/suggestions.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::setup_scan {

// The checked record: seats "t1".., skills "s1".., rules "r1".., servers "m1".., repos "p1"..,
// notes "n1"..; checking a checked record again keeps every item and id.
Suggestions check(Suggestions suggestions);

// A skill or tool-server name: lower-case letters, digits, "_" and single "-", at most 40
// characters; may be empty.
std::string safe_name(std::string_view name);
// "main", "coder-1", "coder-2" or "reviewer".
std::string agent_key(std::string_view agent);
// "owner/name" of a bare reference, a GitHub address or GitHub's SSH form; none otherwise.
std::optional<std::string> clean_repo(std::string_view repo);
// A skill file: front matter with the name and the description on one line, then the body (the
// text's own front matter left out when it has a body after it).
std::string skill_markdown(std::string_view name, std::string_view description, std::string_view text);

}  // namespace nubo::setup_scan
