#pragma once
// The failure classes of the coding-agent back-ends, read from their free-form error text, and
// the time from which a limited run may be tried again.
#include "core/time.hpp"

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

struct CliFailure {
    FailureKind kind = FailureKind::network;
    // Only usage and rate limits carry one, when the text names it.
    std::optional<Timestamp> reset_at;

    // When a limited run may go again: shortly after the reset, at most six hours ahead; none
    // for the kinds that waiting does not cure.
    std::optional<Timestamp> retry_at(Timestamp now) const;

    bool operator==(const CliFailure&) const = default;
};

// The class of the part after the last " Details: " (a stored error wraps the raw output that
// way), or none when the text shows no known failure.
std::optional<CliFailure> classify(std::string_view text, Timestamp now);
std::optional<CliFailure> classify(std::string_view text);

// The reset time a limit message names: an epoch number after "|", or a duration after
// "try again in", "retry after", "resets in" or "retry in".
std::optional<Timestamp> reset_time(std::string_view text, Timestamp now);

// A back-end that could not find the conversation it was asked to continue; `id` is the
// session it named, when it named a usable one.
struct LostSession {
    std::optional<std::string> id;
    bool operator==(const LostSession&) const = default;
};
std::optional<LostSession> lost_session_shape(std::string_view text);

}  // namespace nubo::cli_errors
