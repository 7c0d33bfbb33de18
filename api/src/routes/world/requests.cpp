#include "api/src/routes/world/requests.hpp"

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

}  // namespace nubo::routes::world
