#include "api/src/routes/setup_scan.hpp"

#include "api/src/routes/world/agent_load.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "shared/src/onboarding/onboarding.hpp"
#include "shared/src/roster/setup_requests.hpp"
#include "core/json/reader.hpp"
#include "shared/src/setup_scan/scan_answer.hpp"
#include "shared/src/setup_scan/suggestions.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace nubo::routes::setup_scan {

namespace {

using world::internal;

constexpr std::string_view kDeclined = "No problem. Ask me any time to look at how you work and suggest a setup.";
constexpr std::string_view kCreatedNothing = "Okay, I created nothing. Ask me to look again any time.";

std::string started(const nubo::setup_scan::ScanRequest& request) {
    return "Reading the last " + std::to_string(request.days) + " days of " + request.names() +
           " on your Mac now. My suggestions will show up here as a card in a few minutes.";
}

core::Task<api::ApiResult<void>> answer_request(const api::AppState& state, const Uuid& user,
                                                const agents::WorldAgent& agent, const Uuid& card,
                                                const std::string& text) {
    auto marked = co_await state.store.transact(messages::answer_setup_request_in, card, agent.id);
    if (!marked) co_return std::unexpected(internal(marked.error()));
    if (!*marked) co_return api::ApiResult<void>{};
    std::vector<std::string> offered;
    if ((*marked)->is_array())
        for (const auto& source : **marked)
            if (source.is_string()) offered.push_back(source.get<std::string>());
    auto onboarding = co_await state.store.transact(onboarding::onboarding_for_in, user, agent.id);
    if (!onboarding) co_return std::unexpected(internal(onboarding.error()));

    std::optional<std::string> say;
    if (auto request = nubo::setup_scan::parse_request(text, offered)) {
        auto run = co_await state.store.transact(roster::start_setup_scan_in, agent, user, *request);
        if (!run) co_return std::unexpected(internal(run.error()));
        say = *run ? started(*request) : std::move(run->error());
    } else if (!*onboarding) {
        say = std::string(kDeclined);
    }
    if (say) {
        auto said = co_await state.store.transact(roster::post_setup_note_in, agent, std::string_view(*say));
        if (!said) co_return std::unexpected(internal(said.error()));
    }
    co_return api::ApiResult<void>{};
}

// Only a decline is taken for now: creating the picked items waits for the starter team's builder,
// so any other answer leaves the card open.
core::Task<api::ApiResult<void>> answer_suggestions(const api::AppState& state, const agents::WorldAgent& agent,
                                                    const Uuid& card, const std::string& text) {
    if (!nubo::setup_scan::is_decline(text)) co_return api::ApiResult<void>{};
    auto marked = co_await state.store.transact(messages::answer_setup_suggestions_in, card, agent.id);
    if (!marked) co_return std::unexpected(internal(marked.error()));
    // Suggestions that do not read are no error: the card stays applied and nothing is said.
    if (!*marked || !core::json::read_value<nubo::setup_scan::Suggestions>(**marked)) co_return api::ApiResult<void>{};
    auto said = co_await state.store.transact(roster::post_setup_note_in, agent, kCreatedNothing);
    if (!said) co_return std::unexpected(internal(said.error()));
    co_return api::ApiResult<void>{};
}

}  // namespace

core::Task<api::ApiResult<void>> answer(const api::AppState& state, const Uuid& user, const Uuid& agent_id,
                                        const Uuid& card, const std::string& text, messages::SetupCard kind) {
    auto agent = co_await world::load(state, agent_id);
    if (!agent) co_return std::unexpected(world::bare(std::move(agent.error())));
    if (agent->owner_user_id != user) co_return std::unexpected(api::status(403));
    if (kind == messages::SetupCard::request) co_return co_await answer_request(state, user, *agent, card, text);
    co_return co_await answer_suggestions(state, *agent, card, text);
}

}  // namespace nubo::routes::setup_scan
