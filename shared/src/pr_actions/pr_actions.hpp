#pragma once
// Pull-request actions: a small GitHub chore on a quest's own pull request (merge, delete its
// branch, close, rerun failed checks), handed to the runner of the quest agent's device with the
// facts the server knew when it built the job.
#include "core/json/reader.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::pr_actions {

enum class ActionKind { merge, delete_branch, close, rerun_checks };
// "merge", "delete_branch", "close", "rerun_checks"
std::string_view as_str(ActionKind kind);

// The review on record for the quest's head.
enum class Review { approved, changes, no_verdict, missing };
std::string_view as_str(Review review);

struct ActionSpec {
    // Also read from an array of the values in member order.
    static constexpr bool kReadsArrays = true;

    ActionKind kind = ActionKind::merge;
    std::string repo{};  // "owner/repo"
    std::int64_t number = 0;
    std::string sha{};                  // the head the agent checked
    std::optional<std::string> check{};  // rerun_checks: only runs whose name contains this

    static ActionSpec read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;  // "check" only when present
    bool operator==(const ActionSpec&) const = default;

    // "Squash-merge acme/app#12 at 1a2b3c4d": the schedule's name and the subject of outcome lines.
    std::string title() const;
    // "Squash-merged acme/app#12 at 1a2b3c4d"
    std::string done_line() const;
};

// The first eight characters of a SHA, all of it when shorter: how texts show a SHA.
std::string short_sha(std::string_view sha);

// How an action ended, as the runner reports it.
enum class OutcomeStatus { ran, skipped, failed };
std::string_view as_str(OutcomeStatus status);

struct Outcome {
    OutcomeStatus status = OutcomeStatus::ran;
    std::string reason{};  // why it was skipped or failed; may be empty when it ran
    std::optional<std::string> merge_sha{};

    static Outcome read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;  // all three keys
    // The runner's output text: one Outcome object, white space around it allowed.
    static core::json::ReadResult<Outcome> from_output(std::string_view text);
    bool operator==(const Outcome&) const = default;
};

// The local checks of the quest's last report.
struct Checks {
    enum class State { passed, failed, missing };
    State state = State::missing;
    std::vector<std::string> failing{};  // with failed: the names, in report order

    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const Checks&) const = default;
};

struct Facts {
    // Also read from an array of the values in member order.
    static constexpr bool kReadsArrays = true;

    bool granted = false;  // an allow rule lists the repository
    std::optional<std::string> quest_repo{};
    std::optional<std::int64_t> quest_pr{};
    std::optional<std::string> quest_branch{};
    bool quest_cancelled = false;
    std::optional<std::string> published_head{};
    Review review = Review::missing;
    Checks checks{};

    static Facts read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;  // all eight keys
    bool operator==(const Facts&) const = default;
};

// The approved action as a job carries it.
struct ActionJob {
    // Also read from an array of the values in member order.
    static constexpr bool kReadsArrays = true;

    Uuid schedule_id{};
    ActionSpec spec{};
    Facts facts{};
    std::optional<std::string> trigger_problem{};  // why the fired trigger forbids acting

    static ActionJob read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;  // "trigger_problem" only when present
    bool operator==(const ActionJob&) const = default;
};

}  // namespace nubo::pr_actions

// The exact name, case-sensitive, or an object whose one key is the name holding null.
template <>
struct nubo::core::json::Decoder<nubo::pr_actions::ActionKind> {
    static void read(Slot& s, nubo::pr_actions::ActionKind& out);
};
template <>
struct nubo::core::json::Decoder<nubo::pr_actions::OutcomeStatus> {
    static void read(Slot& s, nubo::pr_actions::OutcomeStatus& out);
};
template <>
struct nubo::core::json::Decoder<nubo::pr_actions::Review> {
    static void read(Slot& s, nubo::pr_actions::Review& out);
};
// {"state": "passed" | "missing"} or {"state": "failed", "failing": [...]}, the keys in either
// order; "failing" beside "passed" or "missing" may only be null.
template <>
struct nubo::core::json::Decoder<nubo::pr_actions::Checks> {
    static void read(Slot& s, nubo::pr_actions::Checks& out);
};
