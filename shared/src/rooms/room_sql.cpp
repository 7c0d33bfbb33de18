#include "shared/src/rooms/room_sql.hpp"

namespace nubo::rooms {

namespace {

// Concatenates the pieces; SQL texts here hold braces of their own, so no format strings.
template <class... P>
std::string cat(const P&... pieces) {
    std::string out;
    (out.append(std::string_view(pieces)), ...);
    return out;
}

std::string origin_sql(std::string_view message, std::string_view question) {
    return cat("COALESCE(", message, ".meta#>>'{question,part_id}', ", question, ".meta#>>'{question,part_id}')");
}

}  // namespace

std::string task_access_sql(std::string_view quest, std::string_view lead, std::string_view viewer,
                            std::string_view sees_all, std::string_view public_agents) {
    return cat("(", sees_all, " OR ", quest, ".user_id = ", viewer, " OR ", lead, ".owner_user_id = ", viewer, " OR (",
               public_agents, " AND ", lead, ".visibility = 'public'))");
}

std::string board_member_sql(std::string_view quest, std::string_view lead, std::string_view viewer,
                             bool editors_only) {
    return cat("EXISTS (SELECT 1 FROM world_report_members wm JOIN world_reports wr ON wr.id = wm.report_id "
               "WHERE wm.user_id = ",
               viewer, editors_only ? " AND wm.role = 'edit'" : "", " AND wr.kind = 'canvas' AND wr.org_id = ", quest,
               ".org_id AND wr.owner_user_id = COALESCE(", lead, ".owner_user_id, ", quest,
               ".user_id) AND (wr.task_id = ", quest, ".id OR wr.task_id = ", quest, ".parent_task_id))");
}

std::string room_access_sql(std::string_view quest, std::string_view lead, std::string_view viewer,
                            std::string_view sees_all, std::string_view public_agents) {
    return cat("(", task_access_sql(quest, lead, viewer, sees_all, public_agents),
               " OR EXISTS (SELECT 1 FROM quest_room_members rm WHERE rm.quest_id = ", quest,
               ".id AND rm.member_kind = 'person' AND rm.member_id = ", viewer, ") OR ",
               board_member_sql(quest, lead, viewer, false), ")");
}

std::string agent_room_access_sql(std::string_view quest, std::string_view source, std::string_view agent) {
    return cat("(", quest, ".assigned_agent_id = ", agent, " OR ", source, ".assigned_agent_id = ", agent,
               " OR EXISTS (SELECT 1 FROM quest_room_members rm WHERE rm.quest_id = ", quest,
               ".id AND rm.member_kind = 'agent' AND rm.member_id = ", agent, "))");
}

std::string canonical_room_sql(std::string_view quest, std::string_view parent, std::string_view parent_lead) {
    return cat("CASE WHEN ", parent, ".id IS NOT NULL AND ", parent, ".team_id IS NULL AND COALESCE(", parent,
               ".asking, ", parent_lead, ".asking, 'off') = 'crew' THEN ", parent, ".id ELSE ", quest, ".id END");
}

std::string source_part_sql(std::string_view quest, std::string_view parent, std::string_view parent_lead) {
    return cat("CASE WHEN ", quest, ".id IS DISTINCT FROM ", canonical_room_sql(quest, parent, parent_lead), " THEN ",
               quest, ".id::text END");
}

std::string room_origin_part_sql(std::string_view message, std::string_view question, std::string_view quest,
                                 std::string_view parent, std::string_view parent_lead) {
    return cat("COALESCE(", origin_sql(message, question), ", ", source_part_sql(quest, parent, parent_lead), ")");
}

std::string room_origin_part_with_question_sql(std::string_view message, std::string_view question,
                                               std::string_view quest, std::string_view parent,
                                               std::string_view parent_lead, std::string_view question_quest,
                                               std::string_view question_parent,
                                               std::string_view question_parent_lead) {
    return cat("COALESCE(", origin_sql(message, question), ", ", source_part_sql(quest, parent, parent_lead), ", ",
               source_part_sql(question_quest, question_parent, question_parent_lead), ")");
}

}  // namespace nubo::rooms
