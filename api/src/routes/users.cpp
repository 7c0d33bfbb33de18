// The people of the caller's organisation; paths relative to "/api".
#include "api/src/routes/users.hpp"

#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "shared/src/avatars/avatars.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/orgs/people.hpp"

namespace nubo::routes::users {

namespace {

// GET /users: a JSON array of {id, name, email, avatar}.
core::Task<api::ApiResult<>> list(const api::AppState& state, Ext<orgs::Viewer> viewer) {
    // The role check lets nobody without an organisation through; the nil id would find nobody.
    auto org = viewer->org_id.value_or(core::nil_uuid());
    auto people = co_await state.store.transact(orgs::people_in, org);
    if (!people) co_return std::unexpected(api::internal(people.error()));
    bool admin = viewer->role == orgs::Role::admin;
    std::string out = "[";
    for (const auto& p : *people) {
        core::json::ObjectWriter w;
        w.uuid("id", p.id);
        if (p.name) w.string("name", *p.name);
        else w.null("name");
        if (p.email && (admin || p.id == viewer->user_id)) w.string("email", *p.email);
        else w.null("email");
        if (auto avatar = avatars::avatar_url(p.id, p.avatar_at)) w.string("avatar", *avatar);
        else w.null("avatar");
        if (out.size() > 1) out += ',';
        out += w.finish();
    }
    co_return Response::json_text(out + "]");
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) { r.get<list>("/users", state); }

}  // namespace nubo::routes::users
