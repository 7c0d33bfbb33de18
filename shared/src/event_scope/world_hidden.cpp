#include "shared/src/event_scope/world_hidden.hpp"

#include "shared/src/event_scope/event_scope.hpp"

#include <array>
#include <string_view>

namespace nubo {

namespace {

constexpr std::array<std::string_view, 7> kPersonalFamilies = {"npc.",   "challenge.", "adventure.", "academy.",
                                                               "music.", "team.",      "tabs."};

bool is_public(const events::Json& payload) {
    auto at = payload.is_object() ? payload.find("visibility") : payload.end();
    return at != payload.end() && at->is_string() && at->get_ref<const std::string&>() == "public";
}

}  // namespace

bool hidden_from(const events::WorldEvent& event, const Uuid& viewer) {
    std::string_view type = event.type;
    if (event.owner_user_id() == viewer) return false;
    if (type.starts_with("team.") && event_scope::addressed_to(event, viewer)) return false;
    if (event_scope::board_member(event, viewer)) return false;
    if (type.starts_with("region.") || type.starts_with("report.") || type.starts_with("presence."))
        return !is_public(event.payload);
    for (auto family : kPersonalFamilies)
        if (type.starts_with(family)) return true;
    if (type.starts_with("item.")) {
        auto at = event.payload.is_object() ? event.payload.find("private") : event.payload.end();
        return at != event.payload.end() && at->is_boolean() && at->get<bool>();
    }
    return false;
}

}  // namespace nubo
