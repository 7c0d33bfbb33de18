#pragma once
// The clarify block: the questions a task session asks before big work, bounded for the person.
#include "core/json/reader.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::prompts {

struct Clarification {
    std::string text{};                  // at most 2000 characters, never blank
    std::vector<std::string> choices{};  // at most 4 of at most 120 characters, none blank

    static Clarification read_json(core::json::Reader& r);
    bool operator==(const Clarification&) const = default;
};

std::optional<Clarification> parse_clarification(std::string_view output);

}  // namespace nubo::prompts
