// The bodies of the world item, agent schedule and world rule routes, and the cleaning of an
// allow rule's repositories: any input reads or is refused, never fails hard, and a cleaned list
// holds only owner/repo names, at most twenty, none twice.
#include "api/src/routes/world_bodies.hpp"

#include "core/json/parse.hpp"
#include "core/json/reader.hpp"
#include "core/text.hpp"
#include "shared/src/pr_actions/action_rules.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    using namespace nubo::routes::world_bodies;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = core::json::parse(text);
    if (!doc) return 0;
    (void)core::json::read<NewListBody>(*doc);
    (void)core::json::read<ItemPatch>(*doc);
    (void)core::json::read<CreateSchedule>(*doc);
    (void)core::json::read<ScheduleToggle>(*doc);
    (void)core::json::read<CreateRule>(*doc);
    auto update = core::json::read<UpdateRule>(*doc);
    if (!update || !update->github_repos) return 0;
    auto cleaned = pr_actions::clean_repos(*update->github_repos);
    if (!cleaned) return 0;
    if (cleaned->size() > pr_actions::kMaxRuleRepos) std::abort();
    for (std::size_t i = 0; i < cleaned->size(); ++i) {
        const auto& name = (*cleaned)[i];
        if (std::ranges::count(name, '/') != 1) std::abort();
        for (std::size_t j = 0; j < i; ++j)
            if (core::text::lower_ascii((*cleaned)[j]) == core::text::lower_ascii(name)) std::abort();
    }
    return 0;
}
