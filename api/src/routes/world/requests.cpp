#include "api/src/routes/world/requests.hpp"

#include "core/http/extract.hpp"
#include "core/json/error.hpp"
#include "core/json/writer.hpp"

namespace nubo::routes::world {

TurnOptions TurnOptions::read_json(core::json::Reader& r) {
    TurnOptions o;
    o.model = r.optional<std::string>("model");
    o.effort = r.optional<std::string>("effort");
    o.fast = r.defaulted<bool>("fast");
    return o;
}

void TurnOptions::write_json(core::json::ObjectWriter& w) const {
    w.field_if_some("model", model).field_if_some("effort", effort).field("fast", fast);
}

PostMessage PostMessage::read_json(core::json::Reader& r) {
    PostMessage m;
    m.body = r.required<std::string>("body");
    m.attachments = r.defaulted<std::vector<Uuid>>("attachments");
    m.options = r.optional<TurnOptions>("options");
    m.answers = r.optional<Uuid>("answers");
    m.spoken = r.defaulted<bool>("spoken");
    m.task_id = r.optional<Uuid>("task_id");
    m.reply_to = r.optional<Uuid>("reply_to");
    m.share_output = r.defaulted<bool>("share_output");
    m.run_on = r.optional<Uuid>("run_on");
    m.quote = r.optional<nlohmann::json>("quote");
    m.changes = r.optional<Uuid>("changes");
    return m;
}

StopRun StopRun::read_json(core::json::Reader& r) { return StopRun{r.optional<std::string>("mode")}; }

NewChannel NewChannel::read_json(core::json::Reader& r) {
    NewChannel c;
    c.name = r.required<std::string>("name");
    c.topic = r.optional<std::string>("topic");
    c.agents = r.optional<std::vector<Uuid>>("agents");
    c.users = r.optional<std::vector<Uuid>>("users");
    return c;
}

ReadBody ReadBody::read_json(core::json::Reader& r) { return ReadBody{r.required<std::int64_t>("last_id")}; }

Result<AfterQuery> AfterQuery::from_query(const core::http::QueryParams& query) {
    AfterQuery out;
    for (std::string_view key : {"after", "before"}) {
        if (query.get_all(key).size() > 1) return fail(core::json::duplicate_field(key));
        (key == "after" ? out.after : out.before) = NUBO_TRY(query.get_as<std::int64_t>(key));
    }
    return out;
}

PostChannel PostChannel::read_json(core::json::Reader& r) {
    PostChannel p;
    p.body = r.required<std::string>("body");
    p.attachments = r.defaulted<std::vector<Uuid>>("attachments");
    p.reply_to = r.optional<std::int64_t>("reply_to");
    p.spoken = r.defaulted<bool>("spoken");
    p.quote = r.optional<nlohmann::json>("quote");
    return p;
}

EditMessage EditMessage::read_json(core::json::Reader& r) { return EditMessage{r.required<std::string>("body")}; }

MemberBody MemberBody::read_json(core::json::Reader& r) {
    MemberBody m;
    m.kind = r.required<std::string>("kind");
    m.id = r.required<Uuid>("id");
    return m;
}

OpenDm OpenDm::read_json(core::json::Reader& r) { return OpenDm{r.required<Uuid>("user_id")}; }

}  // namespace nubo::routes::world
