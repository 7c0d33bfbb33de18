#include "shared/src/app_links/app_links.hpp"

#include "core/env.hpp"
#include "core/http/params.hpp"
#include "core/text.hpp"

namespace nubo::app_links {

namespace {

std::string base_from(const char* setting) {
    if (auto set = core::env::get(setting)) {
        auto url = core::text::trim(*set);
        while (url.ends_with('/')) url.remove_suffix(1);
        if (!url.empty()) return std::string(url);
    }
    return "http://localhost:" + std::to_string(core::env::clamped_uint("FRONTEND_PORT", 3000, 1, 65535));
}

std::string world_link(std::string_view query) { return app_url() + "/world?" + std::string(query); }

std::string id_link(std::string_view key, const Uuid& id) {
    return world_link(std::string(key) + "=" + core::to_string(id));
}

std::string text_link(std::string_view key, std::string_view text) {
    return world_link(std::string(key) + "=" + core::http::percent_encode(text));
}

}  // namespace

std::string app_url() { return base_from("WORLD_APP_URL"); }
std::string docs_url() { return base_from("WORLD_DOCS_URL"); }

std::string region_url(const Uuid& region) { return id_link("region", region); }
std::string report_url(const Uuid& report) { return id_link("report", report); }
std::string workspace_url(const Uuid& report) { return id_link("report", report) + "&workspace=1"; }
std::string canvas_item_url(const Uuid& report, std::string_view item) {
    return id_link("report", report) + "&item=" + core::http::percent_encode(item);
}
std::string workshop_diff_url(const Uuid& workbench) {
    return id_link("workbench", workbench) + "&diff=" + core::to_string(workbench);
}
std::string message_url(std::string_view reference) { return text_link("msg", reference); }
std::string agent_url(std::string_view reference) { return text_link("agent", reference); }
std::string list_url(const Uuid& list) { return id_link("list", list); }
std::string team_url(const Uuid& team) { return id_link("team", team); }
std::string todo_url(const Uuid& todo) { return id_link("todo", todo); }
std::string place_url(const Uuid& place) { return id_link("place", place); }
std::string quest_url(const Uuid& quest) { return id_link("quest", quest); }

}  // namespace nubo::app_links
