#include "api/src/routes/room_requests.hpp"

#include "core/http/extract.hpp"

namespace nubo::routes::rooms {

Result<QuestionQuery> QuestionQuery::from_query(const core::http::QueryParams& query) {
    if (query.get_all("status").size() > 1) return std::unexpected(Error("duplicate field `status`"));
    QuestionQuery q;
    if (auto status = query.get("status")) q.status = std::string(*status);
    return q;
}

AnswerBody AnswerBody::read_json(core::json::Reader& r) {
    AnswerBody b;
    b.answer = r.required<std::string>("answer");
    b.refs = r.defaulted<std::vector<std::string>>("refs");
    return b;
}

PassUpBody PassUpBody::read_json(core::json::Reader& r) {
    PassUpBody b;
    b.why = r.optional<std::string>("why");
    b.suggestion = r.optional<std::string>("suggestion");
    return b;
}

RoomMessageBody RoomMessageBody::read_json(core::json::Reader& r) {
    RoomMessageBody b;
    b.body = r.required<std::string>("body");
    b.to = r.defaulted<std::vector<std::string>>("to");
    b.resolve_mentions = r.optional<bool>("resolve_mentions");
    return b;
}

MemberBody MemberBody::read_json(core::json::Reader& r) {
    MemberBody b;
    b.member_kind = r.has("member_kind") ? r.optional<std::string>("member_kind") : r.optional<std::string>("kind");
    b.member_id = r.optional<Uuid>("member_id");
    b.agent_id = r.optional<Uuid>("agent_id");
    b.user_id = r.optional<Uuid>("user_id");
    b.role = r.optional<std::string>("role");
    return b;
}

}  // namespace nubo::routes::rooms
