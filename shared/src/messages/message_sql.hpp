#pragma once
// SQL pieces shared by the readers of chat messages: who wrote a message, and which quest room and
// part a message (or the question it answers) belongs to. The pieces are fixed texts of this
// program over fixed aliases; values are always bound.
#include <string>
#include <string_view>

namespace nubo::messages::message_sql {

// Left joins of the authoring agent (author_agent) and person (author_person) of the message
// aliased `alias`.
std::string author_joins(std::string_view alias);

// The author's display name: the agent's name, else the person's name, else the part of the
// person's e-mail address before the at sign; NULL without an author.
inline constexpr std::string_view kAuthorName =
    "COALESCE(author_agent.name, author_person.name, split_part(author_person.email, '@', 1))";

// Left joins over a message aliased `m`: its quest (src), the quest's parent and the parent's
// lead, the question it answers and that question's triple, its canonical room (room) and the
// part it belongs to (origin.part_text as text, part as the quest row).
std::string room_joins();

// The room rule for an agent (an SQL expression, usually a parameter marker): a message that is
// not room-only, or one whose room the agent may use and, when it belongs to a part, whose part
// the agent leads.
std::string agent_may_see_room_message(std::string_view agent);

}  // namespace nubo::messages::message_sql
