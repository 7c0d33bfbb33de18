#pragma once
// The failure classes of the coding-agent back-ends, read from their free-form error text, and
// the time from which a limited run may be tried again.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::cli_errors {

// In the order in which the text is tested.
enum class FailureKind : std::uint8_t {
    usage_limit,
    rate_limited,
    overloaded,
    auth,
    missing_scope,
    billing,
    context_too_long,
    network,
    cli_missing,
    cli_outdated,
    permissions,
    vault,
    disk_full,
    session_missing,
};

// "usage_limit", "rate_limited", ...: the stored names.
std::string_view kind_name(FailureKind kind);

// Stored errors are a summary, " Details: " and the back-end's own words; readers classify only
// what follows the last " Details: " (all of the text when it has none).
inline constexpr std::string_view kDetails = " Details: ";
std::string_view details_of(std::string_view text);

struct CliFailure {
    FailureKind kind = FailureKind::network;
    // Only usage and rate limits carry one, when the text names it.
    std::optional<Timestamp> reset_at;

    // When a limited run may go again: shortly after the reset, at most six hours ahead; none
    // for the kinds that waiting does not cure.
    std::optional<Timestamp> retry_at(Timestamp now) const;
    // The sentence for people: what happened and what to do, with the reset time (UTC) when
    // known. `run_kind` picks the next step after a lost conversation.
    std::string summary_for(std::optional<std::string_view> run_kind) const;

    bool operator==(const CliFailure&) const = default;
};

// The class of the part after the last " Details: " (a stored error wraps the raw output that
// way), or none when the text shows no known failure.
std::optional<CliFailure> classify(std::string_view text, Timestamp now);
std::optional<CliFailure> classify(std::string_view text);

// The reset time a limit message names: an epoch number after "|", or a duration after
// "try again in", "retry after", "resets in" or "retry in". A time that is not a date of the
// years 1 to 9999, or a duration that overflows, is no reset time.
std::optional<Timestamp> reset_time(std::string_view text, Timestamp now);

bool is_rejected_key(std::string_view text);  // auth or missing_scope
bool is_session_missing(std::string_view text);
bool is_context_too_long(std::string_view text);

// The error text stored for a failed run: the summary of a recognised failure, " Details: " and
// the text; a text that already holds " Details: " is kept (so describing twice nests nothing).
std::string describe_for(std::string_view text, std::optional<std::string_view> run_kind);
inline std::string describe_run(std::string_view text, std::string_view run_kind) { return describe_for(text, run_kind); }
inline std::string describe(std::string_view text) { return describe_for(text, std::nullopt); }
// A short status: the summary of a recognised failure, else the text cut to 1,000 characters.
std::string status_detail_run(std::string_view text, std::string_view run_kind);
// {"task_id", "error", "session_id", "run_kind", "failure", "resets_at"} of a failed run.
nlohmann::json failure_payload(const std::optional<Uuid>& task_id, std::string_view error, const Uuid& session_id,
                               std::string_view run_kind);

// At most `chars` characters, "..." after a cut.
std::string clip(std::string_view text, std::size_t chars);
// The error text as stored: at most 8,000 characters.
std::string error_text(std::string_view text);

// A back-end that could not find the conversation it was asked to continue; `id` is the
// session it named, when it named a usable one.
struct LostSession {
    std::optional<std::string> id;
    bool operator==(const LostSession&) const = default;
};
std::optional<LostSession> lost_session_shape(std::string_view text);
// The session id named after the last " Details: ", when there is one.
std::optional<std::string> lost_session_id(std::string_view text);

}  // namespace nubo::cli_errors
