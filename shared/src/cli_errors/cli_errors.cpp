#include "shared/src/cli_errors/cli_errors.hpp"

#include "core/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <limits>
#include <vector>

namespace nubo::cli_errors {

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

using core::text::lower_ascii;

// Claude Code's published install script, for the sentence that tells a person how to install it.
constexpr std::string_view kClaudeInstallScript = "https://claude.ai/install.sh";
constexpr std::size_t kErrorChars = 8000;
constexpr std::size_t kStatusChars = 1000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool mentions_vault(std::string_view detail) {
    constexpr std::string_view kVault = "Vault reference for ";
    std::size_t start = 0;
    while (start <= detail.size()) {
        auto end = detail.find('\n', start);
        auto line = detail.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto body = line;
        while (!body.empty() && is_space(body.front())) body.remove_prefix(1);
        if (body.starts_with(kVault) || line.find(": Vault reference for ") != std::string_view::npos) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

// "401" or "403" standing alone as a status code: after "status: ", "http " and the like, or
// before " unauthorized" and the like.
bool has_status_code(std::string_view lower, std::string_view code) {
    constexpr std::array<std::string_view, 7> kBefore = {"status: ", "status ", "error: ", "code ",
                                                         "http ",    "failed: ", "error "};
    constexpr std::array<std::string_view, 3> kAfter = {" unauthorized", " forbidden", " status code"};
    for (auto at = lower.find(code); at != std::string_view::npos; at = lower.find(code, at + 1)) {
        auto end = at + code.size();
        if (at > 0 && is_digit(lower[at - 1])) continue;
        if (end < lower.size() && is_digit(lower[end])) continue;
        auto head = lower.substr(0, at);
        auto tail = lower.substr(end);
        if (std::ranges::any_of(kBefore, [&](std::string_view p) { return head.ends_with(p); })) return true;
        if (std::ranges::any_of(kAfter, [&](std::string_view s) { return tail.starts_with(s); })) return true;
    }
    return false;
}

// Reset times are stored, shown and sent as dates of four-digit years.
std::optional<Timestamp> as_date(std::int64_t micros) {
    using namespace std::chrono;
    constexpr auto kFirst = sys_days(year{1} / January / 1);
    constexpr auto kEnd = sys_days(year{10000} / January / 1);
    auto t = Timestamp(microseconds(micros));
    if (t < kFirst || t >= kEnd) return std::nullopt;
    return t;
}

std::optional<Timestamp> add_ms(Timestamp now, std::int64_t ms) {
    std::int64_t us = 0;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(ms, std::int64_t{1000}, &us)) return std::nullopt;
    if (__builtin_add_overflow(now.time_since_epoch().count(), us, &total)) return std::nullopt;
    return as_date(total);
}

// "Jun 5 14:30", in UTC.
std::string reset_clock(Timestamp t) {
    using namespace std::chrono;
    constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto day = floor<days>(t);
    year_month_day date(day);
    hh_mm_ss clock(floor<minutes>(t - day));
    return fmt::format("{} {} {:02}:{:02}", kMonths[static_cast<unsigned>(date.month()) - 1],
                       static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count());
}

std::string_view session_next_step(std::optional<std::string_view> kind) {
    if (!kind) return "Try again to continue in a fresh conversation.";
    if (*kind == "task" || *kind == "review" || *kind == "publish" || *kind == "followup")
        return "Resume the quest to continue in a fresh conversation.";
    if (*kind == "quick" || *kind == "aside" || *kind == "direct")
        return "Send your message again to continue in a fresh conversation.";
    return "Reset the agent's context to continue in a fresh conversation.";
}

// Leading ASCII digits as a number; none when there are none or they overflow.
std::optional<std::int64_t> leading_number(std::string_view s, std::size_t& used) {
    used = 0;
    std::int64_t n = 0;
    while (used < s.size() && is_digit(s[used])) {
        if (__builtin_mul_overflow(n, std::int64_t{10}, &n) || __builtin_add_overflow(n, s[used] - '0', &n))
            return std::nullopt;
        ++used;
    }
    if (used == 0) return std::nullopt;
    return n;
}

std::optional<std::int64_t> unit_ms(std::string_view unit) {
    if (unit.starts_with("d")) return 86'400'000;
    if (unit.starts_with("h")) return 3'600'000;
    if (unit.starts_with("ms")) return 1;
    if (unit.starts_with("s")) return 1'000;
    if (unit.starts_with("m")) return 60'000;
    return std::nullopt;
}

// "1 minute and 30 seconds", "2h", "5m30s" (only the first unit of a token counts). Nothing read
// gives none; a total that does not fit gives none as well.
std::optional<std::int64_t> read_duration_ms(std::string_view rest, bool& overflow) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (is_space(rest[i]) || rest[i] == ',')) ++i;
        auto start = i;
        while (i < rest.size() && !is_space(rest[i]) && rest[i] != ',') ++i;
        if (i > start) tokens.push_back(rest.substr(start, i - start));
    }
    std::int64_t total = 0;
    bool any = false;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        auto token = tokens[t];
        if (token == "and") continue;
        if (!is_digit(token.front())) break;
        std::size_t used = 0;
        auto n = leading_number(token, used);
        if (!n) break;
        auto unit = token.substr(used);
        if (unit.empty()) {
            if (t + 1 >= tokens.size()) break;
            unit = tokens[++t];
        }
        while (!unit.empty() && (unit.back() == '.' || unit.back() == ')')) unit.remove_suffix(1);
        if (unit.empty()) break;
        auto per = unit_ms(unit);
        if (!per) break;
        std::int64_t part = 0;
        if (__builtin_mul_overflow(*n, *per, &part) || __builtin_add_overflow(total, part, &total)) {
            overflow = true;
            return std::nullopt;
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return total;
}

}  // namespace

std::string_view kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::usage_limit: return "usage_limit";
        case FailureKind::rate_limited: return "rate_limited";
        case FailureKind::overloaded: return "overloaded";
        case FailureKind::auth: return "auth";
        case FailureKind::missing_scope: return "missing_scope";
        case FailureKind::billing: return "billing";
        case FailureKind::context_too_long: return "context_too_long";
        case FailureKind::network: return "network";
        case FailureKind::cli_missing: return "cli_missing";
        case FailureKind::cli_outdated: return "cli_outdated";
        case FailureKind::permissions: return "permissions";
        case FailureKind::vault: return "vault";
        case FailureKind::disk_full: return "disk_full";
        case FailureKind::session_missing: return "session_missing";
    }
    return "network";
}

std::optional<Timestamp> reset_time(std::string_view text, Timestamp now) {
    if (auto bar = text.find('|'); bar != std::string_view::npos) {
        auto rest = text.substr(bar + 1);
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        std::size_t used = 0;
        if (auto n = leading_number(rest, used)) {
            // Numbers this large are milliseconds, not seconds.
            auto secs = *n > 10'000'000'000LL ? *n / 1000 : *n;
            std::int64_t us = 0;
            if (!__builtin_mul_overflow(secs, std::int64_t{1'000'000}, &us)) {
                if (auto t = as_date(us)) return t;
            }
        }
    }
    auto lower = lower_ascii(text);
    for (std::string_view prefix : {"try again in ", "retry after ", "resets in ", "retry in "}) {
        auto at = lower.find(prefix);
        if (at == std::string::npos) continue;
        bool overflow = false;
        auto ms = read_duration_ms(std::string_view(lower).substr(at + prefix.size()), overflow);
        if (overflow) return std::nullopt;
        if (ms) return add_ms(now, *ms);
    }
    return std::nullopt;
}

std::optional<LostSession> lost_session_shape(std::string_view text) {
    struct Shape {
        std::string_view prefix;
        std::string_view id_start;
        std::string_view follow;
    };
    constexpr std::array<Shape, 5> kShapes = {{
        {"no conversation found with session id", "", ""},
        {"no rollout found for thread id", "", ""},
        {"session ", "", " not found"},
        {"cursor chat ", "", " was not found on this device"},
        {"session not found: ", "ses_", ""},
    }};
    auto lower = lower_ascii(text);
    auto id_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
    for (const auto& shape : kShapes) {
        for (auto at = lower.find(shape.prefix); at != std::string::npos; at = lower.find(shape.prefix, at + 1)) {
            auto i = at + shape.prefix.size();
            while (i < lower.size() && (lower[i] == ' ' || lower[i] == '"' || lower[i] == '\'' || lower[i] == ':')) ++i;
            auto id_at = i;
            while (i < lower.size() && id_char(lower[i])) ++i;
            if (i == id_at) continue;
            auto id_lower = std::string_view(lower).substr(id_at, i - id_at);
            while (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) ++i;
            if (!id_lower.starts_with(shape.id_start)) continue;
            if (!std::string_view(lower).substr(i).starts_with(shape.follow)) continue;
            return LostSession{std::string(text.substr(id_at, id_lower.size()))};
        }
    }
    constexpr std::string_view kResource = "resource not found: ";
    for (auto at = lower.find(kResource); at != std::string::npos; at = lower.find(kResource, at + 1)) {
        if (lower.find("/session/", at + kResource.size()) != std::string::npos) return LostSession{};
    }
    return std::nullopt;
}

std::string_view details_of(std::string_view text) {
    auto at = text.rfind(kDetails);
    return at == std::string_view::npos ? text : text.substr(at + kDetails.size());
}

std::optional<std::string> lost_session_id(std::string_view text) {
    auto lost = lost_session_shape(details_of(text));
    return lost ? lost->id : std::nullopt;
}

std::optional<CliFailure> classify(std::string_view text, Timestamp now) {
    auto detail = details_of(text);
    auto lower = lower_ascii(detail);
    auto is = [](FailureKind k) { return CliFailure{k, std::nullopt}; };

    if (mentions_vault(detail)) return is(FailureKind::vault);
    if (core::text::contains_any(lower, {"no space left on device", "enospc", "os error 28", "disk quota exceeded"}))
        return is(FailureKind::disk_full);
    if (lost_session_shape(detail)) return is(FailureKind::session_missing);
    if (core::text::contains_any(lower, {"is not installed on this device", "env: node: no such file or directory",
                             "claude: command not found"}))
        return is(FailureKind::cli_missing);
    if (core::text::contains_any(lower, {"is too old for nubo", "error: unknown option '--"})) return is(FailureKind::cli_outdated);
    if (core::text::contains_any(lower, {"would not start in auto mode", "cannot start in auto mode",
                             "would not start with full access", "auto mode is unavailable"}))
        return is(FailureKind::permissions);
    if (core::text::contains_any(lower, {"missing scopes:", "missing scope:", "insufficient permissions for this operation"}) &&
        core::text::contains_any(lower, {"api.responses", "api.model.", "/responses", "openai", "chatgpt"}))
        return is(FailureKind::missing_scope);
    if (core::text::contains_any(lower, {"credit balance is too low", "insufficient_quota", "billing_error", "payment required"}))
        return is(FailureKind::billing);
    if (core::text::contains_any(lower, {"usage limit", "hit your limit", "5-hour limit reached", "weekly limit reached",
                             "session limit reached", "out of extra usage", "quota exceeded",
                             "exceeded your current quota"}))
        return CliFailure{FailureKind::usage_limit, reset_time(detail, now)};
    if (core::text::contains_any(lower, {"rate limit", "rate_limit", "too many requests", "status: 429", "status 429",
                             "error: 429", "code 429"}))
        return CliFailure{FailureKind::rate_limited, reset_time(detail, now)};
    if (core::text::contains_any(lower, {"invalid api key", "authentication_error", "please run /login",
                             "run /login to re-authenticate", "oauth token has expired", "oauth session expired",
                             "refresh token is no longer valid", "failed to authenticate", "not logged in",
                             "401 unauthorized", "api error: 401", "status: 401", "invalid x-api-key",
                             "invalid_api_key", "incorrect api key", "api key not valid", "permission_error",
                             "no auth credentials"}) ||
        has_status_code(lower, "401") || has_status_code(lower, "403"))
        return is(FailureKind::auth);
    if (core::text::contains_any(lower, {"prompt is too long", "context_length_exceeded", "context length", "context window",
                             "input is too long", "exceed context limit", "exceeds the context",
                             "conversation too long"}))
        return is(FailureKind::context_too_long);
    if (core::text::contains_any(lower, {"overloaded", "api error: 5", "status: 5", "internal server error", "service unavailable",
                             "bad gateway"}))
        return is(FailureKind::overloaded);
    if (core::text::contains_any(lower, {"econnreset", "econnrefused", "enotfound", "etimedout", "stream disconnected",
                             "network error", "fetch failed", "connection reset", "error sending request",
                             "printed nothing for"}))
        return is(FailureKind::network);
    return std::nullopt;
}

std::optional<CliFailure> classify(std::string_view text) { return classify(text, core::now()); }

std::optional<Timestamp> CliFailure::retry_at(Timestamp now) const {
    std::chrono::seconds wait{};
    if (kind == FailureKind::usage_limit) {
        wait = seconds(1800);
    } else if (kind == FailureKind::rate_limited) {
        wait = seconds(300);
    } else {
        return std::nullopt;
    }
    auto candidate = reset_at && *reset_at > now ? *reset_at + seconds(30) : now + wait;
    return std::min(candidate, now + seconds(21'600));
}

std::string CliFailure::summary_for(std::optional<std::string_view> run_kind) const {
    std::string resets = reset_at ? fmt::format(" It resets at {} UTC.", reset_clock(*reset_at)) : std::string();
    switch (kind) {
        case FailureKind::usage_limit:
            return "The CLI account hit its usage limit." + resets +
                   " Waiting work resumes after it resets, or switch the agent to another CLI or model.";
        case FailureKind::rate_limited:
            return "The model provider is rate limiting requests." + resets + " It usually clears within a few minutes.";
        case FailureKind::overloaded:
            return "The model provider is overloaded or returned a server error. Retrying usually works.";
        case FailureKind::auth:
            return "The CLI is not signed in or its key was rejected. Sign in again on the execution device (claude "
                   "/login, codex login) or check the key in Settings > Keys.";
        case FailureKind::missing_scope:
            return "The CLI is signed in, but its login is not allowed to make this call (missing scopes). Update the "
                   "Nubo app on the execution device. If the agent uses an OpenAI API key, give that key write access "
                   "to the Responses API or use an unrestricted key.";
        case FailureKind::billing:
            return "The provider account is out of credits or billing failed. Top it up, then retry.";
        case FailureKind::context_too_long:
            return "The conversation got too long for the model. Reset the agent's context or start a fresh quest.";
        case FailureKind::network:
            return "The execution device could not reach the model provider. Check its connection, then retry.";
        case FailureKind::cli_missing:
            return fmt::format("The CLI is not installed on the execution device, or Nubo cannot find it. Install it "
                               "there (Claude Code: curl -fsSL {} | bash), then restart the Nubo app or runner.",
                               kClaudeInstallScript);
        case FailureKind::cli_outdated:
            return "The CLI on the execution device is too old for Nubo. Update it there (claude update), then retry.";
        case FailureKind::permissions:
            return "The CLI refused the permission mode Nubo asked for, so it could not edit files or run commands. "
                   "Nubo never switches to full access on its own: pick a model with auto mode, set the agent's "
                   "approval to Full, or set it to Read only. If the device's Claude settings turn full access off, "
                   "allow it there.";
        case FailureKind::vault:
            return "A key the agent uses is a 1Password reference (op://) that could not be read. Vault references "
                   "are read only on your own Mac: install the 1Password CLI there (brew install 1password-cli), turn "
                   "on 1Password > Settings > Developer > Integrate with 1Password CLI, unlock 1Password, check the "
                   "reference in Settings > Keys, then retry.";
        case FailureKind::disk_full:
            return "The disk on the device that ran this work is full, so nothing could be written. Nubo clears the "
                   "build output of quests that are not running and closed quest folders on its own when space runs "
                   "low, and holds new runs back until 5 GB are free, then starts them by itself, but this one ran out "
                   "of space while it was working. Retry it once the device has room; if it stays low, the bell says "
                   "what is left for you to do.";
        case FailureKind::session_missing:
            return "The CLI could not find the conversation it was asked to continue, because it was never saved or "
                   "is gone from that device, and Nubo could not start this run over by itself. " +
                   std::string(session_next_step(run_kind));
    }
    return {};
}

bool is_rejected_key(std::string_view text) {
    auto f = classify(text);
    return f && (f->kind == FailureKind::auth || f->kind == FailureKind::missing_scope);
}

bool is_session_missing(std::string_view text) {
    auto f = classify(text);
    return f && f->kind == FailureKind::session_missing;
}

bool is_context_too_long(std::string_view text) {
    auto f = classify(text);
    return f && f->kind == FailureKind::context_too_long;
}

std::string clip(std::string_view text, std::size_t chars) {
    if (core::text::count_code_points(text) <= chars) return std::string(text);
    return std::string(core::text::first_chars(text, chars)) + "...";
}

std::string error_text(std::string_view text) { return clip(text, kErrorChars); }

std::string describe_for(std::string_view text, std::optional<std::string_view> run_kind) {
    if (text.find(kDetails) != std::string_view::npos) return error_text(text);
    if (auto f = classify(text)) return f->summary_for(run_kind) + std::string(kDetails) + error_text(core::text::trim(text));
    return error_text(text);
}

std::string status_detail_run(std::string_view text, std::string_view run_kind) {
    if (auto f = classify(text)) return f->summary_for(run_kind);
    return clip(text, kStatusChars);
}

nlohmann::json failure_payload(const std::optional<Uuid>& task_id, std::string_view error, const Uuid& session_id,
                               std::string_view run_kind) {
    auto failure = classify(error);
    return {
        {"task_id", task_id ? nlohmann::json(core::to_string(*task_id)) : nlohmann::json()},
        {"error", error_text(error)},
        {"session_id", core::to_string(session_id)},
        {"run_kind", run_kind},
        {"failure", failure ? nlohmann::json(kind_name(failure->kind)) : nlohmann::json()},
        {"resets_at", failure && failure->reset_at ? nlohmann::json(core::to_rfc3339(*failure->reset_at)) : nlohmann::json()},
    };
}

}  // namespace nubo::cli_errors
