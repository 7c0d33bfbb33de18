#pragma once
// Links into the web app that agents and prompts hand to people, all from one base address so
// that every link points at the same front end. The settings are read on every call.
#include "core/uuid.hpp"

#include <string>
#include <string_view>

namespace nubo::app_links {

// The app's base address: WORLD_APP_URL trimmed and without trailing "/", else the web front end
// on this machine (http://localhost and FRONTEND_PORT, 3000 by default).
std::string app_url();
// The documentation's base address: WORLD_DOCS_URL read the same way, with the same default.
std::string docs_url();

// "<app>/world?<key>=<value>": ids in hyphenated lower case, free texts percent-encoded.
std::string region_url(const Uuid& region);
std::string report_url(const Uuid& report);
std::string workspace_url(const Uuid& report);  // a shared workspace: "&workspace=1"
std::string canvas_item_url(const Uuid& report, std::string_view item);
std::string workshop_diff_url(const Uuid& workbench);  // the id in both "workbench" and "diff"
std::string message_url(std::string_view reference);
std::string agent_url(std::string_view reference);
std::string list_url(const Uuid& list);
std::string team_url(const Uuid& team);
std::string todo_url(const Uuid& todo);
std::string place_url(const Uuid& place);
std::string quest_url(const Uuid& quest);

}  // namespace nubo::app_links
