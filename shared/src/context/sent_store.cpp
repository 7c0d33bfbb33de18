#include "shared/src/context/sent_store.hpp"

#include "core/db/session.hpp"

#include <nlohmann/json.hpp>

namespace nubo::context {

namespace {

constexpr std::string_view kRulesHash = "SELECT runner_rules_hash FROM session_runs WHERE id = $1";
constexpr std::string_view kSetSent = "UPDATE agent_sessions SET context_sent = $2 WHERE id = $1";

}  // namespace

Result<void> record_sent_context_in(core::db::Session& s, const Uuid& run_id, const Uuid& session_id,
                                    const std::optional<SentContext>& reported) {
    auto sent = reported.value_or(SentContext{});
    auto rules = NUBO_TRY(s.query_opt(kRulesHash, run_id));
    if (rules)
        if (auto hash = rules->get_opt<std::string>("runner_rules_hash")) sent.set("instructions", *hash);
    NUBO_TRY(s.exec(kSetSent, session_id, sent.to_value()));
    return {};
}

}  // namespace nubo::context
