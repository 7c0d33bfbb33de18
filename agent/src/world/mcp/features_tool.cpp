// The features tool: what Nubo can do and how to use it, with the tools this session lacks named.
#include "agent/src/world/mcp/definitions.hpp"
#include "agent/src/world/mcp/server.hpp"
#include "agent/src/world/mcp/tool.hpp"
#include "shared/src/features/features.hpp"

#include <algorithm>

namespace nubo::mcp {

json features_tool() {
    return tool(
        "features",
        "Look up what Nubo can do and how to use it: cards and charts, media, milestones, the Run button, "
        "reminders and lists, kit, setup cards, folder sessions, parts of a quest and teams, watches and "
        "schedules, reports, quest options, failures, drafts, links, control, people, a starter team, suggested "
        "quests, Nubo places. Leave feature empty for the list, or pass one name for a short how-to with the "
        "tools and an example. Read the how-to before your first use of a feature.",
        json::object({{"feature", string_param("A feature name from the list (cards, milestones, run, board, "
                                               "...) or a tool name, optional")}}),
        {});
}

Result<std::string> Server::feature_guide(std::optional<std::string_view> feature) const {
    if (!feature) return features::index(kOwnerWord);
    // The session's list is built once, on the first tool the feature names.
    std::optional<std::vector<json>> listed;
    auto has_tool = [&](std::string_view name) {
        if (!listed) listed = listed_tools();
        return std::any_of(listed->begin(), listed->end(), [&](const json& t) { return name_of(t) == name; });
    };
    return features::guide(*feature, kOwnerWord, has_tool);
}

}  // namespace nubo::mcp
