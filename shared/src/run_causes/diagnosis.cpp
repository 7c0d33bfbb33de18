#include "shared/src/run_causes/diagnosis.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/cli_errors/cli_errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace nubo::run_causes {

namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 6> kCauseNames = {"never_started", "cli_error", "no_report",
                                                         "no_verdict",    "timed_out", "stopped"};
constexpr std::size_t kFirstLineChars = 200;
constexpr std::size_t kTailChars = 1000;
constexpr std::size_t kTailLineStart = 500;

// The detail's first line that is not blank, trimmed and cut to 200 characters.
std::string first_line(std::string_view detail) {
    std::size_t start = 0;
    while (start <= detail.size()) {
        auto end = detail.find('\n', start);
        auto line = core::text::trim(detail.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty()) {
            if (core::text::count_code_points(line) > kFirstLineChars)
                return std::string(core::text::first_chars(line, kFirstLineChars)) + "...";
            return std::string(line);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

// "Stopped by the owner. Nothing more." is "the owner".
std::string stopper(std::string_view detail) {
    constexpr std::string_view kStoppedBy = "Stopped by ";
    while (detail.starts_with(kStoppedBy)) detail.remove_prefix(kStoppedBy.size());
    return std::string(detail.substr(0, detail.find('.')));
}

Diagnosis outcome(Cause cause, std::string stage, std::string reason) {
    Diagnosis d;
    d.cause = cause;
    d.stage = std::move(stage);
    d.reason = std::move(reason);
    return d;
}

Diagnosis from_tail(const RunEnd& end, std::string_view tail, Timestamp now, const std::string& stage) {
    auto detail = cli_errors::details_of(tail);
    auto lower = core::text::lower_ascii(detail);
    auto line = first_line(detail);
    auto started = end.turns > 0 ? Cause::cli_error : Cause::never_started;

    if (detail.find(kPausedForUpdate) != std::string_view::npos) {
        auto d = outcome(started, stage, "Nubo restarted for an update, so it picks up where it left off.");
        d.failure = "update";
        return d;
    }
    if (lower.find(kNoCommonHistory) != std::string::npos)
        return outcome(Cause::cli_error, "publish", line);
    if (lower.starts_with("stopped by")) return outcome(Cause::stopped, stage, stopper(detail) + " stopped it.");
    if (end.timed_out || core::text::contains_any(lower, {"timed out after", "time limit", "runner job timed out"}))
        return outcome(Cause::timed_out, stage, "It ran out of time before it finished.");
    if (core::text::contains_any(lower, {"runner lease", "lease expired", "lease was cancelled", "lease ended", "device was asleep",
                             "stopped responding", "moved to another device", "uncheckpointed",
                             "runner stopped before", "runner completion returned"})) {
        std::string reason = lower.find("asleep") != std::string::npos
                                 ? "The device running it went to sleep or offline, so the run was lost."
                             : lower.find("moved to another device") != std::string::npos
                                 ? "The agent was moved to another device while it ran."
                                 : "The device running it went offline or lost contact with the Nubo.";
        auto d = outcome(started, stage, std::move(reason));
        d.failure = "runner";
        return d;
    }
    if (auto failure = cli_errors::classify(detail, now)) {
        auto d = outcome(Cause::cli_error, stage, failure->summary_for(end.kind));
        d.failure = std::string(cli_errors::kind_name(failure->kind));
        d.resets_at = failure->reset_at;
        return d;
    }
    if (end.turns > 0)
        return outcome(Cause::cli_error, "run",
                       "The CLI stopped with an error after " + std::to_string(end.turns) + " steps: " + line);
    if (core::text::contains_any(lower, {"workspace", "worktree", "git clone", "clone failed", "could not clone",
                             "repository not found", "git fetch", "fatal: "}))
        return outcome(Cause::never_started, "workspace", "Its workspace could not be prepared: " + line);
    return outcome(Cause::never_started, "start", "The CLI stopped before its first step: " + line);
}

}  // namespace

std::string_view as_str(Cause cause) { return kCauseNames[static_cast<std::size_t>(cause)]; }

std::optional<Cause> parse_cause(std::string_view name) {
    auto it = std::ranges::find(kCauseNames, name);
    if (it == kCauseNames.end()) return std::nullopt;
    return static_cast<Cause>(it - kCauseNames.begin());
}

Diagnosis diagnose(const RunEnd& end, Timestamp now) {
    std::string stage = end.turns > 0 ? "run" : "start";
    auto tail = end.tail ? core::text::trim(*end.tail) : std::string_view();
    Diagnosis d;
    if (!tail.empty()) {
        d = from_tail(end, tail, now, stage);
    } else if (end.turns > 0 || !core::text::is_blank(end.output)) {
        bool review = end.kind == "review";
        d = outcome(review ? Cause::no_verdict : Cause::no_report, "report",
                    "It worked for " + std::to_string(end.turns) + " steps but ended without " +
                        (review ? "a verdict." : "the report block."));
    } else {
        d = outcome(Cause::never_started, "start", "The CLI exited at once without doing anything.");
    }
    if (end.kind == "review") d.stage = "review";
    if (end.kind == "publish") d.stage = "publish";
    d.turns = end.turns;
    return d;
}

Diagnosis diagnose(const RunEnd& end) { return diagnose(end, core::now()); }

std::string tail_text(const std::vector<std::string>& pieces) {
    std::string joined;
    for (const auto& piece : pieces) {
        auto p = core::text::trim(piece);
        if (p.empty()) continue;
        if (!joined.empty()) joined += '\n';
        joined += p;
    }
    auto tail = core::text::last_chars(joined, kTailChars);
    if (tail.size() == joined.size()) return joined;
    if (auto lf = tail.find('\n'); lf != std::string_view::npos) {
        auto after = tail.substr(lf + 1);
        if (core::text::count_code_points(after) > kTailLineStart) return std::string(after);
    }
    return std::string(tail);
}

std::string unrelated_history_error(std::string_view base) {
    return fmt::format("The quest branch {} {}; nothing was published, rebase it onto the new base.", kNoCommonHistory,
                       base);
}

bool update_pause(std::string_view error) { return error.find(kPausedForUpdate) != std::string_view::npos; }

void Diagnosis::write_json(core::json::ObjectWriter& w) const {
    w.field("cause", as_str(cause))
        .field("failure", failure)
        .field("stage", stage)
        .field("reason", reason)
        .field("turns", turns)
        .field("duration_secs", duration_secs)
        .field("tail", tail)
        .field("auto_retried", auto_retried)
        .field("resets_at", resets_at);
}

nlohmann::json Diagnosis::to_json() const { return core::json::to_value(*this); }

Diagnosis Diagnosis::read_json(core::json::Reader& r) {
    Diagnosis d;
    d.cause = r.required<Cause>("cause");
    d.failure = r.defaulted<std::optional<std::string>>("failure");
    d.stage = r.required<std::string>("stage");
    d.reason = r.required<std::string>("reason");
    d.turns = r.defaulted<std::int64_t>("turns");
    d.duration_secs = r.defaulted<std::int64_t>("duration_secs");
    d.tail = r.defaulted<std::string>("tail");
    d.auto_retried = r.defaulted<bool>("auto_retried");
    d.resets_at = r.defaulted<std::optional<Timestamp>>("resets_at");
    return d;
}

nlohmann::json Diagnosis::payload() const {
    return {{"cause", as_str(cause)}, {"reason", reason},   {"stage", stage},
            {"turns", turns},         {"duration_secs", duration_secs},
            {"tail", tail},           {"auto_retried", auto_retried}};
}

void Diagnosis::merge_into(nlohmann::json& target) const {
    if (!target.is_object()) return;
    auto fields = payload();
    for (const auto& [key, value] : fields.items()) target[key] = value;
}

Timestamp Diagnosis::retry_at(Timestamp now) const {
    if (failure == "update") return now;
    if (failure == "usage_limit" || failure == "rate_limited") {
        auto kind = *failure == "usage_limit" ? cli_errors::FailureKind::usage_limit : cli_errors::FailureKind::rate_limited;
        return cli_errors::CliFailure{kind, resets_at}.retry_at(now).value_or(now);
    }
    return now + 20s;
}

bool Diagnosis::transient() const {
    if (cause == Cause::never_started) return true;
    if (cause != Cause::cli_error || !failure) return false;
    return *failure == "runner" || *failure == "update" || *failure == "network" || *failure == "overloaded" ||
           *failure == "usage_limit" || *failure == "rate_limited";
}

bool Diagnosis::for_update() const { return failure == "update"; }

}  // namespace nubo::run_causes

namespace nubo::core::json {

void Decoder<run_causes::Cause>::read(Slot& s, run_causes::Cause& out) {
    if (auto i = s.read_unit_name(run_causes::kCauseNames, "a cause")) out = static_cast<run_causes::Cause>(*i);
}

}  // namespace nubo::core::json
