#include "shared/src/messages/message_sql.hpp"

#include "shared/src/rooms/room_sql.hpp"

namespace nubo::messages::message_sql {

std::string author_joins(std::string_view alias) {
    std::string a(alias);
    return "LEFT JOIN agent_profiles author_agent ON author_agent.id = " + a + ".author_agent_id\n" +
           "LEFT JOIN users author_person ON author_person.id = " + a + ".author_user_id\n";
}

std::string room_joins() {
    return "LEFT JOIN agent_tasks src ON src.id = world_uuid(m.meta->>'task_id')\n"
           "LEFT JOIN agent_tasks src_parent ON src_parent.id = src.parent_task_id\n"
           "LEFT JOIN agent_profiles src_parent_lead ON src_parent_lead.id = src_parent.assigned_agent_id\n"
           "LEFT JOIN agent_messages question\n"
           "       ON question.id = world_uuid(COALESCE(m.meta->>'answers_question', m.meta->>'answers'))\n"
           "LEFT JOIN agent_tasks q_src ON q_src.id = world_uuid(question.meta->>'task_id')\n"
           "LEFT JOIN agent_tasks q_parent ON q_parent.id = q_src.parent_task_id\n"
           "LEFT JOIN agent_profiles q_parent_lead ON q_parent_lead.id = q_parent.assigned_agent_id\n"
           "LEFT JOIN agent_tasks room ON room.id = (" +
           rooms::canonical_room_sql("src", "src_parent", "src_parent_lead") +
           ")\n"
           "LEFT JOIN LATERAL (SELECT " +
           rooms::room_origin_part_with_question_sql("m", "question", "src", "src_parent", "src_parent_lead", "q_src",
                                                     "q_parent", "q_parent_lead") +
           " AS part_text) origin ON TRUE\n"
           "LEFT JOIN agent_tasks part ON part.id = world_safe_uuid(origin.part_text)\n";
}

std::string agent_may_see_room_message(std::string_view agent) {
    std::string a(agent);
    return "(NOT m.meta ? 'room_only' OR (" + rooms::agent_room_access_sql("room", "src", agent) +
           " AND (origin.part_text IS NULL OR part.assigned_agent_id = " + a + ")))";
}

}  // namespace nubo::messages::message_sql
