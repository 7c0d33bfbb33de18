#include "shared/src/context_budget/context_budget.hpp"

#include "core/env.hpp"
#include "core/text.hpp"
#include "shared/src/context/context.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace nubo::context_budget {

namespace {

constexpr std::int64_t kUnknownBudget = 140'000;
constexpr std::int64_t kMinMargin = 16'384;
constexpr std::int64_t kFreshOpening = 40'000;
constexpr std::size_t kHeadChars = 10'000;
constexpr std::size_t kSectionChars = 4'000;
constexpr std::size_t kSectionsChars = 14'000;
constexpr std::size_t kTurnChars = 1'500;
constexpr std::size_t kStepChars = 200;
constexpr std::size_t kRunIdChars = 8;
constexpr std::string_view kCut = "[...]";

std::int64_t base_budget(std::optional<std::int64_t> window, std::optional<std::int64_t> fixed) {
    auto base = window ? *window - std::max(*window * 15 / 100, kMinMargin) : kUnknownBudget;
    return fixed && *fixed > 0 && *fixed < base ? *fixed : base;
}

std::optional<std::int64_t> whole(const nlohmann::json& note, const char* key) {
    if (!note.is_object()) return std::nullopt;
    auto it = note.find(key);
    if (it == note.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return it->get<std::int64_t>();
}

std::optional<std::string> text_of(const nlohmann::json& note, const char* key) {
    if (!note.is_object()) return std::nullopt;
    auto it = note.find(key);
    if (it == note.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string run_id(std::string_view id) { return std::string(core::text::first_chars(id, kRunIdChars)); }

}  // namespace

std::optional<std::int64_t> fixed_limit() {
    auto value = core::env::get("WORLD_COMPACT_TOKENS");
    if (!value) return std::nullopt;
    return core::env::parse_int(core::text::trim(*value));
}

std::int64_t budget(std::string_view cli, std::string_view model) {
    return base_budget(context::window(cli, model), fixed_limit());
}

std::optional<std::int64_t> main_compact_limit(std::string_view cli, std::string_view model) {
    if (fixed_limit() == 0) return std::nullopt;
    return budget(cli, model);
}

std::int64_t request_budget_with(std::string_view kind, std::optional<std::int64_t> window,
                                 std::optional<std::int64_t> fixed) {
    auto b = base_budget(window, fixed);
    if (kind == "followup") b = std::min(b, window ? *window * 70 / 100 : kUnknownBudget);
    return b;
}

std::int64_t need(std::int64_t tokens, std::int64_t bytes) { return std::max<std::int64_t>(tokens, 0) + std::max<std::int64_t>(bytes, 0) / 4; }

bool fits_fresh(std::int64_t bytes, std::int64_t budget) { return std::max<std::int64_t>(bytes, 0) / 4 + kFreshOpening < budget; }

bool checks_before_sending(std::string_view kind, bool has_fork_from, bool has_cli_session) {
    bool weighed = kind == "quick" || kind == "review" || kind == "direct" || kind == "followup";
    return weighed && has_cli_session && !has_fork_from;
}

bool recovers(std::string_view kind) {
    return kind == "task" || kind == "review" || kind == "direct" || kind == "followup" || kind == "quick" ||
           kind == "aside";
}

std::optional<std::string> context_line(std::string_view path, const nlohmann::json& note) {
    auto need_tokens = whole(note, "need");
    auto budget_tokens = whole(note, "budget");
    std::string size = need_tokens && budget_tokens
                           ? fmt::format(" (about {} thousand tokens against a budget of {} thousand)",
                                         *need_tokens / 1000, *budget_tokens / 1000)
                           : "";
    std::string line;
    if (path == "checkpoint") {
        line = "Context: continued in a fresh session from a checkpoint before this request" + size + ".";
    } else if (path == "native") {
        line = "Context: compacted the session before this request" + size + ".";
    } else if (path == "recovery") {
        if (auto run = text_of(note, "recovers"))
            return "Context: continues run " + run_id(*run) + " once in a fresh session after it ran out of context.";
        if (auto action = text_of(note, "action"))
            return "Context: this turn ran out of context, so the main session was queued to " + *action + ".";
        return "Context: recovered after running out of context.";
    } else {
        return std::nullopt;
    }
    if (auto by = text_of(note, "recovered_by"))
        line += " It ran out of context and continues in run " + run_id(*by) + ".";
    return line;
}

std::optional<std::string_view> report_block(std::string_view answer) {
    constexpr std::string_view kOpen = "<!-- report";
    constexpr std::string_view kClose = "report -->";
    auto open = answer.rfind(kOpen);
    if (open == std::string_view::npos) return std::nullopt;
    auto close = answer.find(kClose, open);
    auto end = close == std::string_view::npos ? answer.size() : close + kClose.size();
    return answer.substr(open, end - open);
}

std::string recovery_intro(std::string_view name, std::string_view cli) {
    return fmt::format("[context recovered] You are {}. Your last run hit the model's context limit, so Nubo continued "
                       "it once in a fresh {} session. What follows is a bounded summary of where things stand; trust "
                       "it, then check the worktree or files before changing anything.",
                       name, cli);
}

std::string checkpoint_intro(std::string_view name, std::string_view cli, std::int64_t tokens, std::int64_t limit) {
    return fmt::format("[context checkpoint] You are {}. This session's context reached about {} thousand tokens, over "
                       "the {} thousand this model can safely take, so Nubo continued it in a fresh {} session. What "
                       "follows is a bounded summary of where things stand; trust it, then check the worktree or files "
                       "before changing anything.",
                       name, tokens / 1000, limit / 1000, cli);
}

std::string pr_line(std::string_view url, PrState state) {
    switch (state) {
        case PrState::open: return fmt::format("Pull request open for this quest: {}", url);
        case PrState::merged: return fmt::format("Pull request for this quest is already merged: {}", url);
        case PrState::closed: return fmt::format("Pull request for this quest was closed without merging: {}", url);
    }
    return {};
}

std::string clip(std::string_view text, std::size_t n) {
    auto t = core::text::trim(text);
    if (core::text::count_code_points(t) <= n) return std::string(t);
    return fmt::format("{} {}", core::text::first_chars(t, n), kCut);
}

std::string clip_tail(std::string_view text, std::size_t n) {
    auto t = core::text::trim(text);
    if (core::text::count_code_points(t) <= n) return std::string(t);
    return fmt::format("{} {}", kCut, core::text::last_chars(t, n));
}

std::string step_line(std::optional<std::string_view> label, std::string_view text) {
    auto body = clip(core::text::one_line(text), kStepChars);
    if (label && !core::text::is_blank(*label)) return fmt::format("{}: {}", core::text::trim(*label), body);
    return body;
}

std::vector<std::string> message_refs(const std::vector<Uuid>& newest_first) {
    std::vector<std::string> out;
    out.reserve(newest_first.size());
    // The hyphenated form's first 8 characters are the simple form's first 8 hex digits.
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it)
        out.push_back("msg:" + core::to_string(*it).substr(0, 8));
    return out;
}

std::vector<std::string> step_lines(
    const std::vector<std::pair<std::optional<std::string>, std::string>>& newest_first) {
    std::vector<std::string> out;
    out.reserve(newest_first.size());
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) out.push_back(step_line(it->first, it->second));
    return out;
}

std::string Handoff::render() const {
    std::vector<std::string> sections;
    auto section = [&](std::string_view heading, std::string_view body) {
        if (!core::text::is_blank(body)) sections.push_back(fmt::format("{}\n{}", heading, clip(body, kSectionChars)));
    };
    section("[worktree]", worktree.value_or(""));
    section("[your last report: decisions, follow-ups and checks]", last_report.value_or(""));
    if (!conversation.empty()) {
        std::string turns;
        for (const auto& [request, answer] : conversation) {
            auto quoted = clip(request, kTurnChars);
            core::text::replace_all(quoted, "\n", "\n> ");
            if (!turns.empty()) turns += "\n\n";
            turns += fmt::format("> {}\n{}", quoted, clip_tail(answer, kTurnChars));
        }
        section("[the conversation so far, oldest first]", turns);
    }
    std::vector<std::string> lines;
    for (const auto& item : done) lines.push_back("- " + item);
    if (!posted.empty()) lines.push_back(fmt::format("- Messages already posted: {}", fmt::join(posted, ", ")));
    if (!steps.empty()) {
        lines.emplace_back("Steps the last run already took, newest last. Some may have changed things outside this "
                           "session (a push, a merge, a message), so check before you repeat any of them:");
        for (const auto& step : steps) lines.push_back("  - " + step);
    }
    lines.emplace_back("Do not repeat side effects that already happened: pushes, merges, pull request comments, "
                       "messages and reports listed above or visible in git and on GitHub. Check first, then carry on "
                       "from where the work stopped.");
    section("[already done]", fmt::format("{}", fmt::join(lines, "\n")));

    std::vector<std::string> parts;
    parts.push_back(clip(head, kHeadChars));
    if (first_brief && !core::text::is_blank(*first_brief))
        parts.push_back(fmt::format("[the quest brief, as first given]\n{}", core::text::trim(*first_brief)));
    parts.push_back(clip(fmt::format("{}", fmt::join(sections, "\n\n")), kSectionsChars));
    if (note) parts.emplace_back(core::text::trim(*note));
    if (latest) parts.push_back(fmt::format("{}\n{}", latest->first, latest->second));
    std::erase_if(parts, [](const std::string& p) { return core::text::is_blank(p); });
    return fmt::format("{}", fmt::join(parts, "\n\n"));
}

}  // namespace nubo::context_budget
