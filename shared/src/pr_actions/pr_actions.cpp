#include "shared/src/pr_actions/pr_actions.hpp"

#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>

namespace nubo::pr_actions {

namespace {

constexpr std::array<std::string_view, 4> kKinds = {"merge", "delete_branch", "close", "rerun_checks"};
constexpr std::array<std::string_view, 4> kReviews = {"approved", "changes", "no_verdict", "missing"};
constexpr std::array<std::string_view, 3> kOutcomeStatuses = {"ran", "skipped", "failed"};
// The imperative verb of each kind (titles) and the past-tense one (done lines).
constexpr std::array<std::string_view, 4> kTitleVerbs = {"Squash-merge", "Delete the branch of", "Close",
                                                         "Rerun failed checks on"};
constexpr std::array<std::string_view, 4> kDoneVerbs = {"Squash-merged", "Deleted the branch of", "Closed",
                                                        "Reran failed checks on"};
constexpr std::array<std::string_view, 3> kCheckStates = {"passed", "failed", "missing"};

struct NullOnly {};

// Reads one of `names` into the enumeration at its position.
template <class E, std::size_t N>
void read_name(core::json::Slot& s, const std::array<std::string_view, N>& names, E& out) {
    if (auto i = s.read_name(names)) out = static_cast<E>(*i);
}

}  // namespace

std::string_view as_str(ActionKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
std::string_view as_str(Review review) { return kReviews[static_cast<std::size_t>(review)]; }

ActionSpec ActionSpec::read_json(core::json::Reader& r) {
    ActionSpec a;
    a.kind = r.required<ActionKind>("kind");
    a.repo = r.required<std::string>("repo");
    a.number = r.required<std::int64_t>("number");
    a.sha = r.required<std::string>("sha");
    a.check = r.optional<std::string>("check");
    return a;
}

void ActionSpec::write_json(core::json::ObjectWriter& w) const {
    w.field("kind", as_str(kind)).field("repo", repo).field("number", number).field("sha", sha);
    w.field_if_some("check", check);
}

std::string_view as_str(OutcomeStatus status) { return kOutcomeStatuses[static_cast<std::size_t>(status)]; }

std::string short_sha(std::string_view sha) { return std::string(sha.substr(0, 8)); }

std::string ActionSpec::title() const {
    return fmt::format("{} {}#{} at {}", kTitleVerbs[static_cast<std::size_t>(kind)], repo, number, short_sha(sha));
}

std::string ActionSpec::done_line() const {
    return fmt::format("{} {}#{} at {}", kDoneVerbs[static_cast<std::size_t>(kind)], repo, number, short_sha(sha));
}

Outcome Outcome::read_json(core::json::Reader& r) {
    Outcome o;
    o.status = r.required<OutcomeStatus>("status");
    o.reason = r.required<std::string>("reason");
    o.merge_sha = r.optional<std::string>("merge_sha");
    return o;
}

void Outcome::write_json(core::json::ObjectWriter& w) const {
    w.field("status", as_str(status)).field("reason", reason).field("merge_sha", merge_sha);
}

core::json::ReadResult<Outcome> Outcome::from_output(std::string_view text) {
    return core::json::read<Outcome>(core::text::trim(text));
}

void Checks::write_json(core::json::ObjectWriter& w) const {
    w.field("state", kCheckStates[static_cast<std::size_t>(state)]);
    if (state == State::failed) w.field("failing", failing);
}

Facts Facts::read_json(core::json::Reader& r) {
    Facts f;
    f.granted = r.required<bool>("granted");
    f.quest_repo = r.optional<std::string>("quest_repo");
    f.quest_pr = r.optional<std::int64_t>("quest_pr");
    f.quest_branch = r.optional<std::string>("quest_branch");
    f.quest_cancelled = r.required<bool>("quest_cancelled");
    f.published_head = r.optional<std::string>("published_head");
    f.review = r.required<Review>("review");
    f.checks = r.required<Checks>("checks");
    return f;
}

void Facts::write_json(core::json::ObjectWriter& w) const {
    w.field("granted", granted)
        .field("quest_repo", quest_repo)
        .field("quest_pr", quest_pr)
        .field("quest_branch", quest_branch)
        .field("quest_cancelled", quest_cancelled)
        .field("published_head", published_head)
        .field("review", as_str(review))
        .field("checks", checks);
}

ActionJob ActionJob::read_json(core::json::Reader& r) {
    ActionJob j;
    j.schedule_id = r.required<Uuid>("schedule_id");
    j.spec = r.required<ActionSpec>("spec");
    j.facts = r.required<Facts>("facts");
    j.trigger_problem = r.optional<std::string>("trigger_problem");
    return j;
}

void ActionJob::write_json(core::json::ObjectWriter& w) const {
    w.field("schedule_id", schedule_id).field("spec", spec).field("facts", facts);
    w.field_if_some("trigger_problem", trigger_problem);
}

}  // namespace nubo::pr_actions

namespace nubo::core::json {

void Decoder<pr_actions::ActionKind>::read(Slot& s, pr_actions::ActionKind& out) {
    if (auto i = s.read_unit_name(pr_actions::kKinds, "an action kind")) out = static_cast<pr_actions::ActionKind>(*i);
}

void Decoder<pr_actions::OutcomeStatus>::read(Slot& s, pr_actions::OutcomeStatus& out) {
    pr_actions::read_name(s, pr_actions::kOutcomeStatuses, out);
}

void Decoder<pr_actions::Review>::read(Slot& s, pr_actions::Review& out) {
    pr_actions::read_name(s, pr_actions::kReviews, out);
}

// A member that may be given only as null.
template <>
struct Decoder<pr_actions::NullOnly> {
    static void read(Slot& s, pr_actions::NullOnly&) {
        if (!s.value().is_null()) s.wrong_type("null");
    }
};

template <>
struct Decoder<pr_actions::Checks::State> {
    static void read(Slot& s, pr_actions::Checks::State& out) { pr_actions::read_name(s, pr_actions::kCheckStates, out); }
};

void Decoder<pr_actions::Checks>::read(Slot& s, pr_actions::Checks& out) {
    const auto& v = s.value();
    if (!v.is_object()) {
        s.wrong_type("an object");
        return;
    }
    auto state = v.find("state");
    if (state == v.end()) {
        s.fail("missing field \"state\"");
        return;
    }
    if (!s.read_member("state", *state, out.state)) return;
    auto failing = v.find("failing");
    if (out.state != pr_actions::Checks::State::failed) {
        pr_actions::NullOnly none;
        if (failing != v.end()) s.read_member("failing", *failing, none);
        return;
    }
    if (failing == v.end()) {
        s.fail("missing field \"failing\"");
        return;
    }
    s.read_member("failing", *failing, out.failing);
}

}  // namespace nubo::core::json
