// The actions block of a turn: read and explained, drafts cleaned and written back.
#include "agent/src/world/prompts/actions.hpp"

#include <cstdint>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo::prompts;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto [reply, actions] = split_actions(text);
    (void)action_problems(text);
    for (const auto& action : actions) {
        const auto* drafts = std::get_if<Drafts>(&action);
        if (!drafts) continue;
        auto cleaned = clean_drafts(drafts->items);
        (void)drafts_body(drafts->text, cleaned);
        for (const auto& d : cleaned) (void)d.to_json();
    }
    return 0;
}
