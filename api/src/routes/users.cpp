#include "api/src/routes/users.hpp"

#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "shared/src/avatars/avatar_url.hpp"
#include "shared/src/world/people.hpp"

namespace nubo::routes::users {

core::Task<core::http::Response> list(const api::AppState& state, core::http::Ext<orgs::Viewer> viewer) {
    // The role check lets nobody without an organisation through; the nil id would find nobody.
    auto org = viewer->org_id.value_or(core::nil_uuid());
    auto people = co_await world::people_in(state.store, org);
    if (!people) co_return core::http::Response(500);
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
    co_return core::http::Response::json_text(out + "]");
}

}  // namespace nubo::routes::users
