// What people send to change an agent: the update body, and the handle, tags, powers, settings
// and crew variants inside it as they are cleaned before they are stored. Nothing may fail hard,
// and whatever the cleaning keeps must keep its own rule.
#include "shared/src/expertise/tags.hpp"
#include "shared/src/powers/powers.hpp"
#include "shared/src/quests/asking.hpp"
#include "shared/src/roster/agent_update.hpp"
#include "shared/src/roster/handles.hpp"

#include "core/json/reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto handle = roster::normalize_handle(text); handle && roster::normalize_handle(*handle) != handle)
        std::abort();
    if (auto tag = expertise::normalize_tag(text); tag && expertise::normalize_tag(*tag) != tag) std::abort();

    auto update = core::json::read<roster::AgentUpdate>(text);
    if (!update) return 0;
    (void)update->budget_valid();
    if (update->tags && expertise::merge_tags({}, *update->tags).size() > 8) std::abort();
    if (update->revoked_powers)
        for (const auto& p : powers::normalize(*update->revoked_powers))
            if (!powers::is_power(p)) std::abort();
    if (update->asking) (void)quests::parse_asking(*update->asking);
    if (update->crew_variants) (void)quests::clean_crew_variants(*update->crew_variants, std::nullopt);
    return 0;
}
