#include "agent/src/world/prompts/events.hpp"

#include "agent/src/world/prompts/digests.hpp"
#include "agent/src/world/prompts/messages.hpp"
#include "agent/src/world/prompts/notes.hpp"
#include "agent/src/world/prompts/origins.hpp"
#include "agent/src/world/prompts/payload.hpp"
#include "agent/src/world/prompts/texts.hpp"
#include "core/text.hpp"
#include "shared/src/clarifications/continuation.hpp"
#include "shared/src/outside/outside.hpp"
#include "shared/src/quotes/quotes.hpp"
#include "shared/src/replies/replies.hpp"
#include "shared/src/voice/voice_note.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace nubo::prompts {

using nlohmann::json;
using payload::flag;
using payload::member;
using payload::raw;
using payload::set;
using payload::text;
using payload::text_or;

namespace {

// Lines joined with line feeds; an empty string is an empty line.
class Lines {
public:
    // One line made of its parts.
    template <class... Parts>
    Lines& add(const Parts&... parts) {
        if (!first_) out_ += '\n';
        first_ = false;
        (out_.append(std::string_view(parts)), ...);
        return *this;
    }
    template <class... Parts>
    Lines& add_if(bool when, const Parts&... parts) {
        return when ? add(parts...) : *this;
    }
    std::string done() { return std::move(out_); }

private:
    std::string out_;
    bool first_ = true;
};

// What someone other than the owner wrote reaches the model defused, so it cannot pose as a marker
// or a trust label; the owner's own words stay as they were written.
std::string said(const json& p, std::string words) {
    return flag(p, "from_owner") ? std::move(words) : outside::defused(words);
}

std::string generic(const inbox::InboxItem& item) {
    return Lines().add(texts::kEventPrefix, item.kind).add(pretty(item.payload)).done();
}

std::string subscribed(const inbox::InboxItem& item) {
    bool retry = item.kind == "run.timed_out" || item.kind == "task.finished" || item.kind == "run.failed";
    return Lines()
        .add(fmt::format(texts::kSubscribedNotice, item.kind, text_or(item.payload, "subject_agent", texts::kTheWorld),
                         retry ? texts::kSubscribedRetryNote : ""))
        .add(pretty(item.payload))
        .done();
}

std::string tick(const json& p) {
    if (flag(p, "heartbeat")) return Lines().add(texts::kHeartbeat).add(text(p, "prompt")).add(texts::kHeartbeatClosing).done();
    return Lines().add(fmt::format(texts::kScheduleFired, text(p, "name"))).add(text(p, "prompt")).done();
}

std::string message(const inbox::InboxItem& item) {
    const auto& p = item.payload;
    auto from = sender(p);
    auto tag = msg_tag(p);
    if (text(p, "author_kind") == "agent") {
        auto author = outside::defused(text_or(p, "author", texts::kSomeone));
        return Lines()
            .add(fmt::format(texts::kAgentMessage, author, text(p, "author_slug"), tag))
            .add(outside::defused(text(p, "body")) + linked(p))
            .done();
    }
    if (clarifications::clarification_continuation_unbound(item)) {
        auto source = clarification_source(item).value_or(std::string(texts::kThisAnswer));
        auto brief = clarifications::clarification_continuation_brief(item).value_or(text(p, "body"));
        return Lines()
            .add(fmt::format(texts::kClarificationAnswered, from, source))
            .add(texts::kSourceLabel, source)
            .add(brief)
            .done();
    }
    if (flag(p, "edited")) {
        return Lines()
            .add(fmt::format(texts::kEdited, from))
            .add(texts::kBeforeHeading)
            .add(said(p, text(p, "previous")))
            .add(texts::kNowHeading)
            .add(said(p, text(p, "body")))
            .done();
    }
    if (flag(p, "voice")) {
        auto call = said(p, text(p, "transcript"));
        Lines lines;
        lines.add(fmt::format(texts::kVoiceRequest, from)).add(texts::kRequestHeading).add(said(p, text(p, "body")));
        if (!call.empty()) lines.add("").add(texts::kCallSoFar).add(call);
        return lines.done();
    }
    auto head = fmt::format(texts::kMessageFrom, from, tag, via_npc(p), voice::spoken(p) ? texts::kByVoice : "",
                            set(p, "reply_to") ? texts::kInAThread : "");
    return Lines()
        .add(head)
        .add(answered_quote(p) + quotes::render(p) + said(p, text(p, "body")) + attached(p) + linked(p) +
             replies::reply_note(p))
        .done();
}

std::string channel_mention(const json& p) {
    auto from = sender(p);
    auto channel = text(p, "channel");
    bool in_thread = set(p, "reply_to");
    auto thread = in_thread ? texts::kInAThreadNote : "";
    auto id = text(p, "channel_id");
    auto hint = channel_thread_hint(p);
    auto rest = said(p, text(p, "body")) + attached(p) + linked(p);
    auto recent = fmt::format(texts::kRecentMessages, in_thread ? texts::kInTheThread : texts::kThere);
    if (auto broadcast = text(p, "broadcast"); !broadcast.empty()) {
        return Lines()
            .add(fmt::format(texts::kBroadcast, broadcast, channel, msg_tag(p), thread, from))
            .add(rest)
            .add("")
            .add(recent)
            .add(transcript(p))
            .add("")
            .add(fmt::format(texts::kBroadcastClosing, id, hint))
            .done();
    }
    return Lines()
        .add(fmt::format(texts::kMentioned, from, channel, msg_tag(p), thread))
        .add(quotes::render(p) + rest)
        .add("")
        .add(recent)
        .add(transcript(p))
        .add("")
        .add(fmt::format(texts::kMentionClosing, id, hint))
        .done();
}

// The shortest decimal that reads back as the same number, without an exponent.
std::string seconds_text(const json* v) {
    if (!v || !v->is_number()) return "0";
    if (v->is_number_integer()) return v->dump();
    double d = v->get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return fmt::format("{}", static_cast<std::int64_t>(d));
    auto shortest = fmt::format("{}", d);
    if (shortest.find_first_of("eE") == std::string::npos) return shortest;
    auto fixed = fmt::format("{:.17f}", d);
    while (fixed.ends_with('0')) fixed.pop_back();
    if (fixed.ends_with('.')) fixed.pop_back();
    return fixed;
}

std::string voice_call(const json& p) {
    return Lines()
        .add(fmt::format(texts::kVoiceCall, sender(p), seconds_text(member(p, "seconds"))))
        .add(texts::kTranscriptLabel)
        .add(said(p, text(p, "transcript")))
        .done();
}

std::string todo(const inbox::InboxItem& item) {
    const auto& p = item.payload;
    auto who = text_or(p, "by", texts::kYourPerson);
    auto age = text_or(p, "age", texts::kAWhile);
    if (item.kind == "todo.done") return fmt::format(texts::kTodoDone, who, text(p, "text"), age);
    return fmt::format(texts::kTodoDismissed, who, text(p, "text"), age);
}

std::string aside_answered(const json& p) {
    std::string question;
    if (auto* asked = member(p, "asked_by")) question = raw(*asked, "question");
    return Lines()
        .add(fmt::format(texts::kAsideAnswered, text_or(p, "agent", texts::kSomeone)))
        .add(texts::kQuestionLabel, question)
        .add(texts::kAnswerLabel, text(p, "answer"))
        .done();
}

// The string elements of an array member, as they stand.
std::vector<std::string> strings_of(const json& p, std::string_view key) {
    std::vector<std::string> out;
    if (auto* list = member(p, key); list && list->is_array())
        for (const auto& e : *list)
            if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::string actions_problem(const json& p) {
    std::string problems;
    for (const auto& line : strings_of(p, "problems")) {
        if (!problems.empty()) problems += '\n';
        problems += "- " + line;
    }
    return Lines().add(texts::kActionsProblem).add(problems).add("").add(texts::kActionsProblemClosing).done();
}

std::string pr_action(const inbox::InboxItem& item) {
    const auto& p = item.payload;
    auto advice = item.kind == "action.failed"    ? texts::kActionFailedAdvice
                  : item.kind == "action.skipped" ? texts::kActionSkippedAdvice
                                                  : texts::kActionRanAdvice;
    return Lines()
        .add(texts::kEventPrefix, item.kind, ": ", outside::one_line(text(p, "line"), 400))
        .add(fmt::format(texts::kScheduleCard, text(p, "schedule_id")))
        .add(advice)
        .done();
}

bool hinted_with_cause(std::string_view failure) {
    for (auto f : {"auth", "billing", "disk_full", "missing_scope", "context_too_long"})
        if (failure == f) return true;
    return false;
}

std::string run_failed(const inbox::InboxItem& item) {
    const auto& p = item.payload;
    auto failure = text(p, "failure");
    bool has_quest = !text(p, "task_id").empty();
    auto* cause = member(p, "cause");
    std::string hint;
    if (!cause || !cause->is_string() || hinted_with_cause(failure)) hint = failure_hint(failure, has_quest);
    return Lines()
        .add(texts::kEventPrefix, item.kind)
        .add(texts::kTaskIdLabel, text_or(p, "task_id", texts::kNone))
        .add(texts::kErrorLabel, text(p, "error"), hint, cause_note(p))
        .done();
}

std::string task_finished(const json& p) {
    auto error = text(p, "error");
    auto* report = member(p, "report");
    return Lines()
        .add(texts::kTaskFinishedLine)
        .add(texts::kTaskIdLabel, text(p, "task_id"))
        .add(texts::kStatusLabel, text_or(p, "status", texts::kUnknown))
        .add_if(!error.empty(), texts::kErrorLabel, error)
        .add(texts::kReviewerVerdictLabel, text_or(p, "verdict", texts::kNotReviewed))
        .add(texts::kPullRequestLabel, text_or(p, "pr_url", texts::kNoPullRequest))
        .add(texts::kReportHeading)
        .add(pretty(report ? std::optional<json>(*report) : std::nullopt) + decisions_note(p) + cause_note(p) +
             blocked_note(p))
        .done();
}

std::string ci_stuck(const json& p) {
    std::string checks;
    for (const auto& c : strings_of(p, "checks")) {
        if (!checks.empty()) checks += ", ";
        checks += c;
    }
    return Lines()
        .add(fmt::format(texts::kCiStuck, payload::integer(p, "rounds")))
        .add(texts::kTaskIdLabel, text(p, "task_id"))
        .add(texts::kTitleLabel, text(p, "title"))
        .add(texts::kPullRequestLabel, text(p, "pr_url"))
        .add(texts::kFailingChecksLabel, checks)
        .add("")
        .add(texts::kCiStuckClosing)
        .done();
}

std::string task_assigned(const inbox::InboxItem& item, const std::vector<quests::AgentTask>& quests) {
    const auto& p = item.payload;
    auto task = text(p, "task_id");
    if (member(p, "clarification_continuation")) {
        return Lines()
            .add(texts::kTaskClarified)
            .add(texts::kQuestSource, task)
            .add(texts::kTaskIdLabel, task)
            .add(texts::kTitleLabel, text(p, "title"))
            .add(clarification_continuation_preview(item).value_or(text(p, "brief")))
            .done();
    }
    if (flag(p, "resume")) {
        auto brief = text(p, "brief");
        return Lines()
            .add(texts::kTaskResume)
            .add(texts::kQuestSource, task)
            .add(texts::kTaskIdLabel, task)
            .add(texts::kTitleLabel, text(p, "title"))
            .add(texts::kTaskResumeNow)
            .add_if(!brief.empty(), texts::kSessionNoteLabel, raw(p, "brief"))
            .done();
    }
    auto team = team_note(p);
    for (const auto& q : quests) {
        auto id = core::to_string(q.id);
        if (id != task) continue;
        return Lines()
            .add(texts::kTaskAssignedLine)
            .add(texts::kQuestSource, id)
            .add(texts::kTaskIdLabel, id)
            .add(texts::kTitleLabel, q.title)
            .add(texts::kRepoLabel, q.repo.value_or(std::string(texts::kNone)))
            .add(texts::kDescriptionHeading)
            .add(q.description.value_or(std::string(texts::kNone)) + team)
            .done();
    }
    return Lines()
        .add(texts::kTaskAssignedLine)
        .add(texts::kQuestSource, task)
        .add(texts::kTaskIdLabel, task)
        .add(std::string(texts::kTaskUnavailable) + team)
        .done();
}

std::string review_finished(const json& p) {
    auto* review = member(p, "review");
    static const json kNothing;
    const json& r = review ? *review : kNothing;
    if (flag(p, "cancelled")) {
        auto* summary = member(r, "summary");
        return Lines()
            .add(texts::kReviewCancelled)
            .add(texts::kTaskIdLabel, text_or(p, "task_id", texts::kNone))
            .add(texts::kReasonLabel, (summary && summary->is_string() ? summary->get<std::string>() : std::string(texts::kNone)))
            .add(texts::kReviewCancelledClosing)
            .done();
    }
    auto* cause = member(r, "cause");
    auto* reviewer = member(p, "reviewer");
    auto outcome = cause && cause->is_string() ? texts::kReviewNoVerdict : std::string_view(texts::kReviewDone);
    auto by = reviewer && reviewer->is_string() ? std::string(texts::kReviewerNamed) + reviewer->get<std::string>() + ")" : std::string();
    return Lines()
        .add(fmt::format(texts::kReviewFinished, outcome, by))
        .add(texts::kTaskIdLabel, text_or(p, "task_id", texts::kNone))
        .add(texts::kVerdictHeading)
        .add(pretty(review ? std::optional<json>(*review) : std::nullopt))
        .done();
}

std::string session_replied(const json& p) {
    return Lines()
        .add(fmt::format(texts::kSessionReplied, core::text::first_chars(text(p, "session_id"), 8)))
        .add(texts::kTaskIdLabel, text_or(p, "task_id", texts::kNone))
        .add(texts::kReplyHeading)
        .add(text(p, "reply"))
        .done();
}

// The verb of a part that changed, and whether it keeps the quest open.
std::pair<std::string_view, bool> part_outcome(const json& p, std::string_view finished) {
    if (text(p, "status") == "cancelled") return {texts::kPartCancelled, true};
    if (!text(p, "error").empty()) return {texts::kPartFailed, true};
    return {finished, false};
}

// The lines that quest.parts and team.update share after their first ones.
void part_facts(Lines& lines, const json& p, std::string_view closing) {
    auto error = text(p, "error");
    auto pr = text(p, "pr_url");
    lines.add(texts::kStatusLabel, text_or(p, "status", texts::kUnknown))
        .add_if(!error.empty(), texts::kErrorLabel, error)
        .add_if(!pr.empty(), texts::kPullRequestLabel, pr)
        .add(texts::kSummaryHeading)
        .add(text_or(p, "summary", texts::kNone))
        .add("")
        .add(closing);
}

std::string quest_parts(const json& p) {
    if (flag(p, "closed")) {
        return Lines()
            .add(fmt::format(texts::kPartsClosed, payload::integer(p, "parts"), text(p, "last_title")))
            .add(texts::kTaskIdLabel, text(p, "task_id"))
            .add(texts::kTitleLabel, text(p, "title"))
            .add("")
            .add(texts::kPartsClosedClosing)
            .done();
    }
    auto [verb, failed] = part_outcome(p, texts::kPartFinished);
    Lines lines;
    lines.add(fmt::format(texts::kPartChanged, text_or(p, "member", texts::kAnotherAgent), verb, text(p, "part_of"),
                          text(p, "part_of_title")))
        .add(texts::kTaskIdLabel, text(p, "task_id"))
        .add(texts::kTitleLabel, text(p, "title"));
    part_facts(lines, p, failed ? texts::kPartFailedClosing : texts::kPartDoneClosing);
    return lines.done();
}

std::string team_update(const json& p) {
    auto team = text(p, "team");
    auto channel = text(p, "channel");
    if (flag(p, "closed")) {
        return Lines()
            .add(fmt::format(texts::kTeamClosed, team, payload::integer(p, "parts"), text(p, "last_title")))
            .add(texts::kTaskIdLabel, text(p, "task_id"))
            .add(texts::kTitleLabel, text(p, "title"))
            .add("")
            .add(fmt::format(texts::kTeamClosedClosing, channel))
            .done();
    }
    auto [verb, failed] = part_outcome(p, texts::kTeamPartFinished);
    auto part_of = text(p, "part_of");
    Lines lines;
    lines.add(fmt::format(texts::kTeamChanged, text_or(p, "member", texts::kATeammateMember), team, verb, channel))
        .add(texts::kTaskIdLabel, text(p, "task_id"))
        .add(texts::kTitleLabel, text(p, "title"))
        .add_if(!part_of.empty(), texts::kTeamQuestLabel, part_of, " (", text(p, "part_of_title"), ")");
    part_facts(lines, p, failed ? texts::kTeamFailedClosing : texts::kTeamDoneClosing);
    return lines.done();
}

std::string canvas_mark(const json& p) {
    auto* near = member(p, "near_item");
    auto* sticky = member(p, "sticky_id");
    auto* item = member(p, "item");
    std::string where;
    if (near && near->is_string()) {
        where = " on " + outside::one_line(near->get_ref<const std::string&>(), 200);
        if (sticky && sticky->is_string())
            where += " (sticky " + outside::one_line(sticky->get_ref<const std::string&>(), 60) + ")";
    } else if (item && item->is_string()) {
        where = " on " + outside::one_line(item->get_ref<const std::string&>(), 200);
    }
    return Lines()
        .add(fmt::format(texts::kCanvasMark, sender(p), text(p, "kind") == "sticky" ? texts::kStickyNote : texts::kMark,
                         text(p, "report_id"), outside::one_line(text(p, "title"), 200), where))
        .add(text(p, "text"))
        .add(texts::kMarkIdLabel, text(p, "mark_id"))
        .add(texts::kCanvasMarkClosing)
        .done();
}

std::string course_next(const json& p) {
    return fmt::format(texts::kCourseNext, sender(p), outside::one_line(text(p, "title"), 120),
                       payload::integer(p, "lessons"), outside::one_line(text(p, "last_lesson"), 120));
}

std::string practice_ready(const json& p) {
    auto attempt = text(p, "attempt_id");
    auto note = text(p, "note");
    return Lines()
        .add(fmt::format(texts::kPracticeReady, sender(p), payload::integer(p, "n"),
                         outside::one_line(text(p, "subject"), 40), text(p, "report_id"),
                         outside::one_line(text(p, "title"), 200)))
        .add(texts::kAttemptLabel, attempt)
        .add(texts::kPracticeAttached)
        .add_if(!note.empty(), texts::kTheirNoteLabel, note)
        .add("")
        .add(texts::kStrokesHeading)
        .add(text(p, "strokes_summary"))
        .add("")
        .add(texts::kEarlierAttemptsHeading)
        .add(practice_history(p))
        .add("")
        .add(fmt::format(texts::kPracticeClosing, attempt))
        .done();
}

std::string academy_offer(const json& p) {
    auto repo = text(p, "repo");
    return Lines()
        .add(fmt::format(texts::kAcademyOffer, text_or(p, "worker", texts::kAnAgent), text(p, "title"),
                         repo.empty() ? std::string() : " in " + repo, text(p, "task_id")))
        .add(texts::kQuestDescriptionHeading)
        .add(text_or(p, "description", texts::kNone))
        .done();
}

std::string onboarding_finished(const json& p) {
    auto cli = text(p, "cli");
    auto model = text(p, "model");
    auto goal = text(p, "goal");
    std::string intro;
    if (flag(p, "skipped")) {
        intro = fmt::format(texts::kOnboardingSkipped, cli, model);
    } else if (!goal.empty() && !flag(p, "renamed") && !flag(p, "persona_changed")) {
        intro = fmt::format(texts::kOnboardingDefaults, cli, model);
    } else {
        std::string answers = std::string(texts::kYouNowRun) + cli + " " + model;
        if (flag(p, "renamed")) answers += std::string(texts::kTheyNamedYou) + text(p, "name");
        if (flag(p, "persona_changed")) answers += texts::kTheyGavePersona;
        intro = fmt::format(texts::kOnboardingAnswered, answers);
    }
    auto device = flag(p, "has_device") ? std::string_view() : texts::kOnboardingNoDevice;
    auto from = sender(p);
    if (goal.empty()) {
        return Lines()
            .add(fmt::format(texts::kOnboardingWelcome, from, intro, device))
            .add(texts::kOnboardingFirstTurn)
            .done();
    }
    std::string quoted_goal = "> " + goal;
    core::text::replace_all(quoted_goal, "\n", "\n> ");
    return Lines()
        .add(fmt::format(texts::kOnboardingGoal, from))
        .add(texts::kOnboardingSource)
        .add(fmt::format(texts::kOnboardingFirstImpression, intro, device))
        .add(texts::kOnboardingAsked)
        .add(quoted_goal)
        .add(texts::kOnboardingGoalClosing)
        .done();
}

struct SlackFacts {
    std::string kind, channel, team, author, body, link;
};

SlackFacts slack_facts(const json& p) {
    return {slack_kind(text(p, "kind")),
            text_or(p, "channel_name", text(p, "slack_channel_id")),
            text_or(p, "team", text(p, "team_id")),
            slack_author(p),
            outside::defused(text(p, "text")),
            text_or(p, "permalink", texts::kNone)};
}

std::string slack_addressed(const json& p) {
    auto f = slack_facts(p);
    std::string thread;
    if (auto ts = text(p, "thread_ts"); !ts.empty()) thread = std::string(texts::kAndThreadTs) + ts;
    else if (text(p, "kind") != "dm") thread = std::string(texts::kAndThreadTs) + text(p, "ts");
    return Lines()
        .add(fmt::format(texts::kSlackAddressed, f.kind, f.channel, f.team, f.author))
        .add(f.body)
        .add(texts::kLinkLabel, f.link)
        .add(fmt::format(texts::kSlackAddressedClosing, text(p, "slack_channel_id"), thread))
        .done();
}

std::string slack_watched(const json& p) {
    auto f = slack_facts(p);
    return Lines()
        .add(fmt::format(texts::kSlackWatched, f.kind, f.channel, f.team, f.author, watched_note(p)))
        .add(f.body)
        .add(texts::kLinkLabel, f.link)
        .add(texts::kSlackWatchedClosing)
        .done();
}

std::string feed_item(const json& p) {
    std::vector<json> items;
    if (auto* list = member(p, "items"); list && list->is_array()) items.assign(list->begin(), list->end());
    std::string watched;
    if (flag(p, "subscribed")) watched = std::string(texts::kWatchedBy) + text_or(p, "subject_agent", texts::kAnotherAgentWatching);
    std::string_view trust;
    if (flag(p, "unverified")) trust = texts::kFeedUnverified;
    else if (auto* checked = member(p, "checked"); checked && checked->is_string() && *checked == "address")
        trust = texts::kFeedAllowedAddress;
    std::string more;
    if (auto* m = member(p, "more"); m && m->is_number_integer()) {
        bool positive = m->is_number_unsigned() ? m->get<std::uint64_t>() > 0 : m->get<std::int64_t>() > 0;
        if (positive) more = fmt::format(texts::kFeedMore, m->get<std::uint64_t>());
    }
    return Lines()
        .add(fmt::format(texts::kFeedItem, items.size(), items.size() == 1 ? "" : "s", text_or(p, texts::kFeed, texts::kFeed),
                         text_or(p, "source", texts::kUnknownSource), watched, trust))
        .add(texts::kFeedData)
        .add("<<<feed")
        .add(feed_digest(items))
        .add("feed>>>")
        .add(more + std::string(texts::kFeedClosing))
        .done();
}

}  // namespace

std::string render_event(const inbox::InboxItem& item, const std::vector<quests::AgentTask>& quests) {
    const auto& p = item.payload;
    const auto& kind = item.kind;
    if (kind == "feed.item") return feed_item(p);
    if (flag(p, "subscribed") && kind != "slack.watched" && kind != "slack.notification") return subscribed(item);
    if (kind == "tick") return tick(p);
    if (kind == "message") return message(item);
    if (kind == "channel.mention") return channel_mention(p);
    if (kind == "voice.call") return voice_call(p);
    if (kind == "todo.done" || kind == "todo.dismissed") return todo(item);
    if (kind == "timer.done")
        return fmt::format(texts::kTimerDone, text(p, "label"), text_or(p, "then", texts::kNothing));
    if (kind == "aside.answered") return aside_answered(p);
    if (kind == "actions.problem") return actions_problem(p);
    if (kind == "action.failed" || kind == "action.skipped" || kind == "action.ran") return pr_action(item);
    if (kind == "run.timed_out" || kind == "run.failed") return run_failed(item);
    if (kind == "task.finished") return task_finished(p);
    if (kind == "task.ci_stuck") return ci_stuck(p);
    if (kind == "task.assigned") return task_assigned(item, quests);
    if (kind == "review.finished") return review_finished(p);
    if (kind == "session.replied") return session_replied(p);
    if (kind == "quest.parts") return quest_parts(p);
    if (kind == "team.update") return team_update(p);
    if (kind == "canvas.mark") return canvas_mark(p);
    if (kind == "course.next") return course_next(p);
    if (kind == "practice.ready") return practice_ready(p);
    if (kind == "academy.offer" && flag(p, "from_owner")) return academy_offer(p);
    if (kind == "onboarding.finished") return onboarding_finished(p);
    if (kind == "slack.notification" && flag(p, "addressed")) return slack_addressed(p);
    if (kind == "slack.watched" || kind == "slack.notification") return slack_watched(p);
    return generic(item);
}

}  // namespace nubo::prompts
