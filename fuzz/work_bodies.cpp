// The bodies of the quest and team routes: a new quest, a quest change's id fields, a new team, a
// team's new members and a team edit. Any input reads or is refused, never fails hard.
#include "api/src/routes/tasks.hpp"
#include "api/src/routes/teams.hpp"

#include "core/json/parse.hpp"
#include "core/json/reader.hpp"
#include "shared/src/teams/team.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = core::json::parse(text);
    if (!doc) return 0;
    if (auto task = core::json::read<routes::tasks::CreateTask>(*doc)) (void)task->choice.validate();
    (void)core::json::read<routes::teams::CreateBody>(*doc);
    (void)core::json::read<routes::teams::MembersBody>(*doc);
    (void)core::json::read<teams::TeamEdit>(*doc);
    if (doc->value().is_object()) {
        for (auto key : {"assigned_agent_id", "assignee_user_id"}) {
            auto field = routes::tasks::uuid_field(doc->value(), key);
            // Reading never takes the key out of the body.
            if (doc->value().contains(key) == std::holds_alternative<routes::tasks::IdAbsent>(field)) std::abort();
        }
    }
    return 0;
}
