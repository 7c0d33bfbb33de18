#pragma once
// The SQL conditions by which readers of quests, rooms and room messages decide who may see what,
// and which room a part's talk belongs to. Every argument is a table alias or an SQL expression
// (usually a parameter marker) chosen by the calling code, never outside text; values are bound.
#include <string>
#include <string_view>

namespace nubo::rooms {

// The person may see the quest: all rooms are open to them, the quest or its lead agent is
// theirs, or public agents are open to them and the lead is public.
std::string task_access_sql(std::string_view quest, std::string_view lead, std::string_view viewer,
                            std::string_view sees_all, std::string_view public_agents);

// The viewer is a member (an editor, if asked) of a canvas of the quest or its parent quest, in
// the quest's organisation and owned by the quest's owner.
std::string board_member_sql(std::string_view quest, std::string_view lead, std::string_view viewer,
                             bool editors_only);

// The person may see the quest's room: they may see the quest, are a person member of the room,
// or a member of one of its canvases.
std::string room_access_sql(std::string_view quest, std::string_view lead, std::string_view viewer,
                            std::string_view sees_all, std::string_view public_agents);

// The agent may use the room: it leads the room's quest or `source`, or is an agent member.
std::string agent_room_access_sql(std::string_view quest, std::string_view source, std::string_view agent);

// The id of the room a quest's talk belongs to: the parent's room when the quest is a part of a
// parent (not a team quest) that runs its parts as a crew, else the quest's own.
std::string canonical_room_sql(std::string_view quest, std::string_view parent, std::string_view parent_lead);

// The quest's id as text when it talks in another quest's room (a crew part), else NULL.
std::string source_part_sql(std::string_view quest, std::string_view parent, std::string_view parent_lead);

// The part (id text) a room message or question comes from: the part its meta or its question's
// meta records, else the crew part of the message's quest.
std::string room_origin_part_sql(std::string_view message, std::string_view question, std::string_view quest,
                                 std::string_view parent, std::string_view parent_lead);

// The same, also trying the crew part of the question's own quest.
std::string room_origin_part_with_question_sql(std::string_view message, std::string_view question,
                                               std::string_view quest, std::string_view parent,
                                               std::string_view parent_lead, std::string_view question_quest,
                                               std::string_view question_parent,
                                               std::string_view question_parent_lead);

}  // namespace nubo::rooms
