// What agents pass to the world's tools as text: watch matches and their pull-request and Slack
// references, cards, documentation pages, cron minute fields and session references. A cleaned
// match or card holds its own rules, and cleaning it again changes nothing.
#include "agent/src/world/mcp/server.hpp"
#include "core/json/parse.hpp"
#include "shared/src/slack/slack_refs.hpp"
#include "shared/src/subscriptions/watches.hpp"
#include "shared/src/ui_cards/ui_cards.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto doc = core::json::parse(input, core::json::Repeats::last_wins)) {
        const auto& value = doc->value();
        if (auto match = watches::check_match(value)) {
            if (match->empty() || match->size() > watches::kMostFields) std::abort();
            if (watches::check_match(*match) != match) std::abort();
        }
        (void)mcp::scoped_watch(value);
        if (auto card = ui_cards::normalize(value)) {
            if (ui_cards::normalize(*card) != card) std::abort();
        }
    }
    if (auto pr = watches::parse_pr_ref(input)) {
        if (pr->second <= 0 || !watches::check_match(nlohmann::json{{"repo", pr->first}})) std::abort();
    }
    if (auto ref = slack::parse_slack_ref(input)) {
        if (ref->kind != slack::SlackRef::Kind::channel_name && !slack::conversation_id(ref->channel)) std::abort();
        if (ref->ts && !slack::slack_ts(*ref->ts)) std::abort();
    }
    if (auto path = mcp::docs_path(input); path && !path->starts_with('/')) std::abort();
    (void)mcp::cron_gap_minutes(input);
    auto key = mcp::session_key(input);
    if (key.size() > input.size()) std::abort();
    return 0;
}
