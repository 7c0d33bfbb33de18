#pragma once
// The back-end and model a person or an agent picks for a side conversation.
#include "core/error.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace nubo::conversations {

// A model name of a side conversation has at most this many bytes.
inline constexpr std::size_t kMaxAsideModelBytes = 80;

struct AsideChoice {
    std::optional<std::string> cli{};    // one of the five back-end names
    std::optional<std::string> model{};  // reads as a value on the back-end's command line

    // Both trimmed, a blank one absent. Refuses a back-end that is not one of the five ("unknown
    // CLI x; use one of claude, codex, cursor, opencode, omp") and a model longer than 80 bytes,
    // starting with "-" or holding white space or a control character ("that model name is not
    // valid"). A model without a back-end is a choice.
    static Result<AsideChoice> parse(const std::optional<std::string>& cli, const std::optional<std::string>& model);

    bool operator==(const AsideChoice&) const = default;
};

}  // namespace nubo::conversations
