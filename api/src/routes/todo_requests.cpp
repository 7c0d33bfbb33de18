#include "api/src/routes/todo_requests.hpp"

#include "core/http/extract.hpp"
#include "shared/src/todos/todo_store.hpp"

#include <algorithm>

namespace nubo::routes::todos {

CreateTodo CreateTodo::read_json(core::json::Reader& r) {
    CreateTodo c;
    c.text = r.required<std::string>("text");
    c.priority = r.optional<std::int16_t>("priority");
    c.due_at = r.optional<Timestamp>("due_at");
    c.nudge_at = r.optional<Timestamp>("nudge_at");
    c.repeat_nudge = r.optional<bool>("repeat_nudge");
    c.source = r.optional<nlohmann::json>("source");
    return c;
}

UpdateTodo UpdateTodo::read_json(core::json::Reader& r) {
    UpdateTodo u;
    u.status = r.optional<std::string>("status");
    u.patch = nubo::todos::TodoPatch::read_json(r);
    return u;
}

Order Order::read_json(core::json::Reader& r) { return Order{r.required<std::vector<Uuid>>("ids")}; }

Pick Pick::read_json(core::json::Reader& r) {
    Pick p;
    p.index = r.required<std::uint64_t>("index");
    p.proposal = r.optional<nubo::todos::Proposal>("proposal");
    return p;
}

Decide Decide::read_json(core::json::Reader& r) {
    Decide d;
    d.index = r.optional<std::uint64_t>("index");
    d.proposal = r.optional<nubo::todos::Proposal>("proposal");
    d.picks = r.optional<std::vector<Pick>>("picks");
    return d;
}

std::vector<Pick> Decide::all_picks() const {
    if (picks) return *picks;
    return {Pick{index.value_or(0), proposal}};
}

Result<ListQuery> ListQuery::from_query(const core::http::QueryParams& query) {
    ListQuery q;
    if (auto days = NUBO_TRY(query.get_as<std::int64_t>("done_days")))
        q.done_days = std::clamp<std::int64_t>(*days, 0, nubo::todos::kMaxDoneDays);
    return q;
}

}  // namespace nubo::routes::todos
