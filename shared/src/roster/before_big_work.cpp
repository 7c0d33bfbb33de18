#include "shared/src/roster/before_big_work.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/prework/texts.hpp"

#include <array>
#include <string>

namespace nubo::roster {

namespace {

constexpr std::string_view kRead = "SELECT before_big_work FROM users WHERE id = $1";
constexpr std::string_view kWrite = "UPDATE users SET before_big_work = $2 WHERE id = $1";

}  // namespace

std::string_view text_of(BeforeBigWork choice) { return kBeforeBigWorkTexts[static_cast<std::size_t>(choice)]; }

std::string_view mode_text(BeforeBigWork choice, std::string_view pace) {
    bool quick = pace == "quick";
    switch (choice) {
        case BeforeBigWork::just_build: return prework::kJustBuild;
        case BeforeBigWork::always_show_plan: return quick ? prework::kSmallWorkStartsNow : prework::kAlwaysShowPlan;
        case BeforeBigWork::ask_when_unclear: break;
    }
    return quick ? prework::kAskWhenUnclearQuick : prework::kAskWhenUnclear;
}

std::optional<BeforeBigWork> parse_before_big_work(std::string_view text) {
    for (std::size_t i = 0; i < kBeforeBigWorkTexts.size(); ++i)
        if (kBeforeBigWorkTexts[i] == text) return static_cast<BeforeBigWork>(i);
    return std::nullopt;
}

Result<BeforeBigWork> before_big_work_in(core::db::Session& s, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(kRead, user));
    auto stored = row ? row->get_opt<std::string>("before_big_work") : std::nullopt;
    return stored ? parse_before_big_work(*stored).value_or(BeforeBigWork::ask_when_unclear)
                  : BeforeBigWork::ask_when_unclear;
}

Result<void> set_before_big_work_in(core::db::Session& s, const Uuid& user, BeforeBigWork choice) {
    NUBO_TRY(s.exec(kWrite, user, text_of(choice)));
    return {};
}

Result<BeforeBigWork> agent_before_big_work_in(core::db::Session& s, const agents::WorldAgent& agent) {
    if (!agent.owner_user_id) return BeforeBigWork::ask_when_unclear;
    return before_big_work_in(s, *agent.owner_user_id);
}

}  // namespace nubo::roster

namespace nubo::core::json {

void Decoder<roster::BeforeBigWork>::read(Slot& s, roster::BeforeBigWork& out) {
    if (auto i = s.read_name(roster::kBeforeBigWorkTexts)) out = static_cast<roster::BeforeBigWork>(*i);
}

}  // namespace nubo::core::json
