#pragma once
// Why a run ended without the result it was started for: one record that is stored with the
// failed run, shown to people, and decides whether and when the run is retried.
#include "core/json/reader.hpp"
#include "core/time.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::run_causes {

enum class Cause : std::uint8_t {
    never_started,  // the back-end did no step, or the run was lost before it could
    cli_error,      // it failed after it started, or with a recognised failure kind
    no_report,      // it worked but ended without its report block
    no_verdict,     // a review worked but ended without a verdict
    timed_out,
    stopped,        // someone stopped it
};

std::string_view as_str(Cause cause);
std::optional<Cause> parse_cause(std::string_view name);

struct Diagnosis {
    // Stored diagnoses are objects; the array of the nine values in order is read as well.
    static constexpr bool kReadsArrays = true;

    Cause cause = Cause::never_started;
    // A failure kind of cli_errors, "runner" (the device or its lease was lost) or "update"
    // (paused for an update).
    std::optional<std::string> failure{};
    std::string stage{};  // "start", "run", "report", "workspace", "review" or "publish"
    std::string reason{};
    std::int64_t turns = 0;
    std::int64_t duration_secs = 0;
    std::string tail{};
    bool auto_retried = false;
    std::optional<Timestamp> resets_at{};  // when a usage or rate limit resets

    // The stored form: all nine keys, absent values as null; as compact text in key order, and as
    // the value the store writes.
    void write_json(core::json::ObjectWriter& w) const;
    nlohmann::json to_json() const;
    // Reads the stored form: cause, stage and reason required, the rest defaulted.
    static Diagnosis read_json(core::json::Reader& r);
    // The seven keys that events and the run's error object carry (no failure kind, no reset).
    nlohmann::json payload() const;
    // Writes the payload's keys into `target` when it is an object; anything else is left alone.
    void merge_into(nlohmann::json& target) const;
    // When an automatic retry may start.
    Timestamp retry_at(Timestamp now) const;
    // The failure is expected to go away by itself.
    bool transient() const;
    bool for_update() const;
};

// How a run ended, as its caller saw it.
struct RunEnd {
    std::string_view kind;
    std::string_view output;            // the final answer (may be empty)
    std::optional<std::string_view> tail;  // the error the run ended with
    std::int64_t turns = 0;
    bool timed_out = false;
};

// The cause, failure kind, stage, reason, turns and reset time of a run's end; the caller sets
// the duration, the tail and whether it was retried.
Diagnosis diagnose(const RunEnd& end, Timestamp now);
Diagnosis diagnose(const RunEnd& end);

// The pieces of a run's output, trimmed and joined by lines, and only their last 1,000
// characters (from a line's start when that keeps more than 500).
std::string tail_text(const std::vector<std::string>& pieces);

// How a publish that found no history in common with its base says so; the diagnosis knows such
// a failure by these words.
inline constexpr std::string_view kNoCommonHistory = "has commits but no history in common with";

// The failure of publishing a quest branch that shares no history with `base`.
std::string unrelated_history_error(std::string_view base);

// The words a run is stopped with while the server restarts for an update.
inline constexpr std::string_view kPausedForUpdate = "Paused while Nubo restarted for an update";

// The error a runner reports for a run it stopped to restart for an update.
bool update_pause(std::string_view error);

}  // namespace nubo::run_causes

// A cause is its name; an object whose one key is a name (holding null) reads as that cause too.
template <>
struct nubo::core::json::Decoder<nubo::run_causes::Cause> {
    static void read(Slot& s, nubo::run_causes::Cause& out);
};
