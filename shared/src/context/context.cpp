#include "shared/src/context/context.hpp"

#include "core/crypto/digest.hpp"
#include "core/crypto/encoding.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/pricing/pricing.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace nubo::context {

namespace {

constexpr std::string_view kBadContext = R"(context must be "lean", "auto" or "full".)";
constexpr std::string_view kBadTokens = "auto_context_tokens must be a whole number of at least 10000, or null to turn it off.";
constexpr std::int64_t kMinAutoTokens = 10'000;
constexpr std::int64_t kMaxAutoTokens = 2'147'483'647;

bool compacts(std::string_view cli) { return cli == "claude" || cli == "codex" || cli == "omp"; }

constexpr std::string_view kCannotCompact = "This CLI cannot compact a session. Reset the context instead.";

std::int64_t percent_of_window(std::string_view cli, std::string_view model, std::int64_t percent, std::int64_t unknown) {
    auto w = window(cli, model);
    return w ? *w * percent / 100 : unknown;
}

bool hex32(const nlohmann::json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    return s.size() == 32 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

constexpr std::string_view kForked =
    "You are now a task session forked from your main session. Everything above is your memory; the brief you wrote "
    "is your plan. Your main-session instructions (the actions block, replies and asks, not writing code yourself, "
    "coordinating other agents, building in Nubo, onboarding) do not apply here: do the work with your tools and end "
    "with the report block below.";
constexpr std::string_view kUnforked =
    "You are now a task session for this quest. The notes above are your memory; the brief below is your plan.";

}  // namespace

std::string_view text_of(QuestContext level) {
    switch (level) {
        case QuestContext::lean: return "lean";
        case QuestContext::automatic: return "auto";
        case QuestContext::full: return "full";
    }
    return "lean";
}

std::expected<QuestContext, std::string> parse_quest_context(std::string_view text) {
    auto t = core::text::lower_ascii(core::text::trim(text));
    if (t == "lean") return QuestContext::lean;
    if (t == "auto") return QuestContext::automatic;
    if (t == "full") return QuestContext::full;
    return std::unexpected(std::string(kBadContext));
}

QuestContext resolve_quest_context(std::optional<std::string_view> quest, std::string_view agent_default) {
    if (quest)
        if (auto q = parse_quest_context(*quest)) return *q;
    return parse_quest_context(agent_default).value_or(QuestContext::lean);
}

std::optional<std::string_view> compact_unsupported(std::string_view cli) {
    if (compacts(cli)) return std::nullopt;
    return kCannotCompact;
}

std::optional<std::int64_t> window(std::string_view cli, std::string_view model) {
    auto name = core::text::lower_ascii(core::text::trim(model));
    if (name.ends_with("[1m]") || name.ends_with("-1m")) return 1'000'000;
    auto canonical = pricing::canonical(name);
    if (canonical.empty() || canonical == "auto" || canonical == "default") {
        if (cli == "codex") return 272'000;
        if (cli == "claude") return 200'000;
        return std::nullopt;
    }
    struct Prefix {
        std::string_view prefix;
        std::int64_t tokens;
    };
    constexpr std::array<Prefix, 12> kWindows = {{
        {"claude", 200'000}, {"opus", 200'000}, {"sonnet", 200'000}, {"haiku", 200'000},
        {"gpt-4.1", 1'047'576}, {"gpt-5", 272'000}, {"codex", 272'000}, {"o3", 272'000}, {"o4", 272'000},
        {"gemini", 1'048'576}, {"grok", 256'000}, {"kimi", 262'144},
    }};
    for (const auto& w : kWindows)
        if (canonical.starts_with(w.prefix)) return w.tokens;
    return std::nullopt;
}

std::int64_t fork_limit(std::string_view cli, std::string_view model) { return percent_of_window(cli, model, 70, 140'000); }

std::int64_t auto_fork_limit(std::string_view cli, std::string_view model) {
    return percent_of_window(cli, model, 50, 100'000);
}

bool fork_too_large(std::int64_t tokens, std::string_view cli, std::string_view model) {
    return tokens > 0 && tokens >= fork_limit(cli, model);
}

bool level_allows_fork(QuestContext level, std::int64_t tokens, std::string_view cli, std::string_view model) {
    switch (level) {
        case QuestContext::lean: return false;
        case QuestContext::full: return true;
        case QuestContext::automatic: return tokens < auto_fork_limit(cli, model);
    }
    return false;
}

std::int64_t estimated_tokens(std::int64_t known, std::int64_t bytes) {
    if (known > 0) return known;
    return bytes > 0 ? bytes / 4 : 0;
}

std::optional<std::int64_t> default_auto_tokens(std::string_view cli, std::string_view model) {
    auto w = window(cli, model);
    if (!w) return std::nullopt;
    return *w * 70 / 100;
}

std::string_view as_str(AutoAction action) { return action == AutoAction::compact ? "compact" : "reset"; }

std::optional<std::string> fallback_reason(AutoAction action, std::string_view cli) {
    if (action == AutoAction::compact && !compacts(cli))
        return "This CLI cannot compact a session, so the context was reset instead.";
    return std::nullopt;
}

std::optional<AutoAction> AutoContext::due(std::int64_t session_tokens, bool pending, std::string_view cli) const {
    if (!tokens || *tokens <= 0 || session_tokens <= 0 || session_tokens < *tokens || pending) return std::nullopt;
    if (action == AutoAction::compact && compacts(cli)) return AutoAction::compact;
    return AutoAction::reset;
}

std::expected<std::optional<std::int64_t>, std::string> valid_auto_tokens(std::optional<std::int64_t> threshold,
                                                                          std::optional<std::int64_t> max_tokens) {
    if (!threshold) return std::optional<std::int64_t>{};
    if (*threshold < kMinAutoTokens || *threshold > kMaxAutoTokens) return std::unexpected(std::string(kBadTokens));
    if (max_tokens && *max_tokens > 0 && *threshold >= *max_tokens)
        return std::unexpected(std::string("auto_context_tokens must be below max_tokens, the model's context window."));
    return threshold;
}

std::expected<AutoPatch, std::string> parse_auto_patch(const nlohmann::json& body) {
    auto member = [&](const char* key) -> const nlohmann::json* {
        if (!body.is_object()) return nullptr;
        auto it = body.find(key);
        return it == body.end() ? nullptr : &*it;
    };
    const auto* tokens = member("auto_context_tokens");
    const auto* action = member("auto_context_action");
    AutoPatch patch;
    if (tokens) {
        if (tokens->is_null()) {
            patch.tokens = AutoPatch::Tokens::turn_off;
        } else if (tokens->is_number_integer() &&
                   (!tokens->is_number_unsigned() ||
                    tokens->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            patch.tokens = AutoPatch::Tokens::set;
            patch.set_to = tokens->get<std::int64_t>();
        } else {
            return std::unexpected(std::string(kBadTokens));
        }
    }
    if (!tokens && !action) return std::unexpected(std::string("Send auto_context_tokens, auto_context_action or both."));
    if (action) {
        if (action->is_string() && *action == "compact") {
            patch.action = AutoAction::compact;
        } else if (action->is_string() && *action == "reset") {
            patch.action = AutoAction::reset;
        } else {
            return std::unexpected(std::string(R"(auto_context_action must be "compact" or "reset".)"));
        }
    }
    return patch;
}

void SentContext::set(std::string name, std::string hash) { sent_[std::move(name)] = std::move(hash); }

std::optional<std::string> SentContext::hash(std::string_view name) const {
    auto it = sent_.find(name);
    if (it == sent_.end()) return std::nullopt;
    return it->second;
}

std::string SentContext::hash_of(std::string_view text) {
    auto digest = core::crypto::sha256(text);
    return core::crypto::to_hex(core::crypto::ByteView(digest).first(16));
}

bool SentContext::offer(std::string_view name, std::string_view text) {
    auto h = hash_of(text);
    bool send = hash(name) != h && !core::text::is_blank(text);
    set(std::string(name), std::move(h));
    return send;
}

std::string SentContext::append(std::string prompt, std::string_view name, std::string_view text) {
    if (offer(name, text)) {
        prompt += "\n\n";
        prompt += text;
    }
    return prompt;
}

SentContext SentContext::only(std::string_view name) const {
    SentContext out;
    if (auto it = sent_.find(name); it != sent_.end()) out.sent_.emplace(it->first, it->second);
    return out;
}

SentContext SentContext::from_value(const std::optional<nlohmann::json>& stored) {
    SentContext out;
    if (!stored || !stored->is_object()) return out;
    for (const char* name : {"instructions", "skills"}) {
        auto it = stored->find(name);
        if (it != stored->end() && hex32(*it)) out.set(name, it->get<std::string>());
    }
    return out;
}

nlohmann::json SentContext::to_value() const {
    auto out = nlohmann::json::object();
    for (const auto& [name, h] : sent_) out[name] = h;
    return out;
}

void SentContext::write_json(core::json::ObjectWriter& w) const {
    for (const auto& [name, h] : sent_) w.field(name, h);
}

std::pair<std::vector<inbox::InboxItem>, std::vector<inbox::InboxItem>> partition_compact_items(
    std::vector<inbox::InboxItem> items) {
    std::pair<std::vector<inbox::InboxItem>, std::vector<inbox::InboxItem>> out;
    for (auto& item : items) (item.kind == "context.compact" ? out.first : out.second).push_back(std::move(item));
    return out;
}

std::string intro(FreshWhy why, std::string_view name, std::string_view cli) {
    if (why == FreshWhy::new_quest)
        return fmt::format("[fresh session] You are {}. This is a fresh {} session for this quest, so you do not have "
                           "your main conversation, only these notes.",
                           name, cli);
    return lost_intro(name, cli, false);
}

std::string lost_intro(std::string_view name, std::string_view cli, bool worktree_has_work) {
    return fmt::format("[fresh session] You are {0}. The {1} conversation you were in could not be found on this "
                       "device, so this is a fresh {1} session.{2} Your notes and recent quests below are what you "
                       "remember.",
                       name, cli,
                       worktree_has_work ? " The work so far is in this worktree: check git status and git log before "
                                           "you change anything, and carry on from there."
                                         : "");
}

std::string fresh_intro(std::string_view name, std::string_view cli, bool too_long, std::int64_t tokens) {
    if (!too_long) return intro(FreshWhy::new_quest, name, cli);
    std::string size = tokens >= 1000 ? fmt::format(" (about {} thousand tokens)", tokens / 1000) : "";
    return fmt::format("[fresh session] You are {}. Your main conversation is too long to carry into this quest{}, so "
                       "this is a fresh {} session with only these notes. Your notes and recent quests below are what "
                       "you remember of it.",
                       name, size, cli);
}

std::string lean_intro(std::string_view name, std::string_view cli, std::optional<std::string_view> persona,
                       std::optional<std::string_view> extra) {
    auto p = persona ? core::text::trim(*persona) : std::string_view();
    auto e = extra ? core::text::trim(*extra) : std::string_view();
    return fmt::format("[lean session] You are {}, a resident of the Nubo.{}{}\nThis quest runs in a fresh {} session "
                       "without your main conversation, to keep its context small. Your notes, recent quests and the "
                       "quest below are what you have. If something you need is missing, say so in your report.",
                       name, p.empty() ? "" : " " + std::string(p),
                       e.empty() ? "" : "\nExtra instructions:\n" + std::string(e), cli);
}

std::string_view quest_brief(std::string_view text) {
    auto at = text.find("[task session");
    return at == std::string_view::npos ? text : text.substr(at);
}

std::string unforked(std::string_view text) {
    std::string out(text);
    if (auto at = out.find(kForked); at != std::string::npos) out.replace(at, kForked.size(), kUnforked);
    return out;
}

}  // namespace nubo::context
