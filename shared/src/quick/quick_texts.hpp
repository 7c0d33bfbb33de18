#pragma once
// What a quick chat's session says about itself (the readers of its asked_by), its title, and the
// one line an agent offers to remember from it. Nothing here touches the database.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::runs {
struct AgentSession;
}

namespace nubo::quick {

// How the asker is addressed when asked_by names nobody.
inline constexpr std::string_view kYourPerson = "Your person";
// A line offered for memory has at most this many characters.
inline constexpr std::size_t kMemoryLineChars = 300;

// asked_by's "name" when it is text (an empty one stays empty), else "Your person".
std::string asker_name(const runs::AgentSession& session);
// asked_by's "user_id" when it is text that reads as an id.
std::optional<Uuid> asker(const runs::AgentSession& session);
// asked_by's "thread_root" when it is text that reads as an id.
std::optional<Uuid> thread_root(const runs::AgentSession& session);
// The chat runs without the main memory: asked_by's "switched" is JSON true.
bool switched_cli(const runs::AgentSession& session);

// The message on one line; past 60 characters its first 57, trimmed, and "...". None when blank.
std::optional<std::string> title_of(std::string_view text);

// The offered text as one clean line: em dashes spaced out, white space collapsed, list markers
// (spaces, asterisks, hyphens) taken off the front. Refuses an empty line and one past 300
// characters.
Result<std::string> memory_line(std::string_view text);

}  // namespace nubo::quick
