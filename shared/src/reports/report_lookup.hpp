#pragma once
// Finding the report or workspace board an agent names for its person.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::reports {

// What a link to a report needs of it.
struct ReportRef {
    Uuid id{};
    std::string title{};
    std::string kind{};  // "doc" or "canvas"
    std::optional<nlohmann::json> canvas{};
};

// The lookup key of a report reference: trimmed, without a leading "report:", surrounding "[["
// and "]]" and an "|" alias.
std::string report_key(std::string_view reference);
// Among the reports the person may read (of the organisation when one is given): an id prefix, a
// title in any case or the slug; their own first, then a title match, then the latest change.
Result<std::optional<ReportRef>> find_report_in(core::db::Session& s, const Uuid& person,
                                                const std::optional<Uuid>& org, std::string_view reference);
// The person's oldest workspace board of the quest that counts for the quest's workspace (its
// parent for a part), practice boards aside.
Result<std::optional<ReportRef>> quest_workspace_in(core::db::Session& s, const Uuid& person, const Uuid& org,
                                                    const Uuid& quest);
// The ids of a canvas document's items.
std::vector<std::string> canvas_item_ids(const nlohmann::json& canvas);

}  // namespace nubo::reports
