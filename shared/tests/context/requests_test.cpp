// An agent's context against a real database: the view, compaction and reset requests with their
// refusals, the announcement, the measured size of a session and when a compaction is due.
#include "shared/src/context/requests.hpp"

#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/context/size.hpp"
#include "shared/tests/context/context_fixture.hpp"

#include <limits>
#include <string>

namespace nubo::context {
namespace {

using nlohmann::json;
using nubo::testing::ContextStore;
using nubo::testing::must;

constexpr std::string_view kCannot = "This CLI cannot compact a session. Reset the context instead.";
constexpr std::string_view kNotStarted = "The main session has not started yet, so there is nothing to compact.";

TEST_F(ContextStore, TheViewTellsWhyCompactionIsNotOffered) {
    auto view = must(context_view_in(db_, profile()));
    EXPECT_EQ(view.session_id, std::nullopt);
    EXPECT_EQ(view.used_tokens, 0);
    EXPECT_EQ(view.cli, "codex");
    EXPECT_FALSE(view.compact_supported);
    EXPECT_EQ(view.compact_unsupported_reason, kNotStarted);
    EXPECT_EQ(view.pending, std::nullopt);
    EXPECT_EQ(view.auto_context_action, "compact");

    auto main = main_session("thread-1", "grok");
    exec("UPDATE agent_sessions SET context_tokens = -5 WHERE id = $1", main);
    inbox("context.compact");
    inbox("context.reset", "processing");
    view = must(context_view_in(db_, profile()));
    EXPECT_EQ(view.session_id, main);
    EXPECT_EQ(view.used_tokens, 0) << "a negative size shows as 0";
    EXPECT_EQ(view.cli, "grok");
    EXPECT_EQ(view.compact_unsupported_reason, kCannot);
    EXPECT_EQ(view.pending, "reset");
}

TEST_F(ContextStore, CompactionRequestsRefuseWaitOrQueue) {
    using Outcome = CompactRequest::Outcome;
    exec("UPDATE agent_profiles SET paused_reason = 'budget', cli = 'grok' WHERE id = $1", agent_);
    auto paused = must(request_compact_in(db_, profile(), json{{"origin", "api"}}));
    EXPECT_EQ(paused.outcome, Outcome::refused);
    EXPECT_EQ(paused.reason, "The agent is paused. Resume it first.");
    exec("UPDATE agent_profiles SET paused_reason = NULL, cli = 'codex' WHERE id = $1", agent_);
    EXPECT_EQ(must(request_compact_in(db_, profile(), json::object())).reason, kNotStarted);
    EXPECT_EQ(inbox_count("context.compact"), 0);

    main_session();
    inbox("context.reset");
    EXPECT_EQ(must(request_compact_in(db_, profile(), json::object())).outcome, Outcome::already_queued);
    exec("UPDATE agent_inbox SET status = 'done' WHERE agent_id = $1", agent_);
    auto queued = must(request_compact_in(db_, profile(), json{{"origin", "api"}}));
    EXPECT_EQ(queued.outcome, Outcome::queued);
    EXPECT_EQ(value<std::string>("SELECT payload->>'origin' FROM agent_inbox WHERE agent_id = $1 AND kind = "
                                 "'context.compact'",
                                 agent_),
              "api");

    // A waiting compaction does not hold a reset back; a waiting reset does.
    EXPECT_TRUE(must(request_context_reset_in(db_, agent_, json::object())));
    EXPECT_FALSE(must(request_context_reset_in(db_, agent_, json::object())));
    EXPECT_EQ(inbox_count("context.reset"), 2);
    EXPECT_FALSE(request_context_reset_in(db_, core::new_uuid(), json::object())) << "a missing agent is an error";
}

TEST_F(ContextStore, AnnouncementsAreQuietAndCarryAutoOnlyWhenGiven) {
    auto main = main_session();
    must(nubo::testing::run_task(announce_context(store_, agent_)));
    must(nubo::testing::run_task(announce_context(store_, agent_, json{{"action", "reset"}})));
    must(nubo::testing::run_task(announce_context(store_, core::new_uuid())));
    auto rows = must(db_.query("SELECT session_id, payload FROM world_events WHERE type = 'agent.context' ORDER BY seq"));
    ASSERT_EQ(rows.size(), 2u);
    auto first = rows[0].get<json>("payload");
    EXPECT_EQ(rows[0].get<Uuid>("session_id"), main);
    EXPECT_EQ(first["quiet"], true);
    EXPECT_FALSE(first.contains("auto"));
    EXPECT_EQ(first["compact_supported"], true);
    EXPECT_EQ(rows[1].get<json>("payload")["auto"], (json{{"action", "reset"}}));
}

TEST_F(ContextStore, SizeCountsTheRunsSinceTheLastBoundary) {
    auto id = main_session();
    EXPECT_EQ(must(session_context_tokens_in(db_, session(id), std::nullopt)), 0);
    run(id, "0123456789", "012345678", 0);
    EXPECT_EQ(must(session_context_tokens_in(db_, session(id), std::nullopt)), 4) << "19 bytes";

    auto noted = run(id, std::string(400, 'n'), std::nullopt, 1, "task", "failed");
    exec("UPDATE session_runs SET context_note = '{\"recovered_by\": \"x\"}' WHERE id = $1", noted);
    auto left_out = run(id, std::string(400, 'l'), std::nullopt, 2);
    EXPECT_EQ(must(session_context_tokens_in(db_, session(id), left_out)), 4);

    run(id, "/compact", std::string(4000, 'c'), 3);
    run(id, std::string(40, 'a'), std::nullopt, 4);
    EXPECT_EQ(must(session_context_tokens_in(db_, session(id), std::nullopt)), 10) << "only what came after /compact";

    // A fresh-conversation run is a boundary that counts itself, with what shares its instant.
    auto fresh = run(id, std::string(80, 'f'), std::nullopt, 5, "task", "queued");
    exec("UPDATE session_runs SET context_path = 'checkpoint' WHERE id = $1", fresh);
    run(id, std::string(8, 's'), std::nullopt, 5);
    EXPECT_EQ(must(inherited_context_tokens_in(db_, session(id), std::nullopt)), 22);

    exec("UPDATE agent_sessions SET context_tokens = 5 WHERE id = $1", id);
    EXPECT_EQ(must(session_context_tokens_in(db_, session(id), std::nullopt)), 5);
}

TEST_F(ContextStore, AFailedCompactionRaisesTheFloor) {
    auto id = main_session();
    run(id, "/compact", "done", 0);
    auto completed = run(id, "hello", "hi", 1);
    nubo::testing::LogCapture log("nubo_shared::context");
    auto due = [&](std::int64_t tokens) {
        return must(compaction_due_in(db_, id, completed, FloorColumn::compact_floor, tokens, 100'000));
    };
    auto floor = [&] {
        return value<std::optional<std::int32_t>>("SELECT compact_floor FROM agent_sessions WHERE id = $1", id);
    };

    EXPECT_FALSE(due(120'000));
    EXPECT_EQ(floor(), 120'000);
    auto logged = log.with_message(
        "Compaction could not get under the limit, compacting again only after the context grows");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].fields["tokens"], "120000");

    EXPECT_FALSE(due(std::int64_t{3'000'000'000}));
    EXPECT_EQ(floor(), std::numeric_limits<std::int32_t>::max());
    EXPECT_FALSE(due(100'000));
    EXPECT_EQ(floor(), std::nullopt) << "a compaction that got under the limit clears the floor";
    EXPECT_FALSE(due(120'000));

    // The turn after the compaction is now the newest completed one: the floor is only read.
    auto next = run(id, "more", "ok", 2);
    auto later = [&](std::int64_t tokens) {
        return must(compaction_due_in(db_, id, next, FloorColumn::compact_floor, tokens, 100'000));
    };
    EXPECT_FALSE(later(145'000));
    EXPECT_TRUE(later(145'001));
    EXPECT_EQ(floor(), 120'000);

    EXPECT_EQ(value<std::optional<std::int32_t>>("SELECT auto_compact_floor FROM agent_sessions WHERE id = $1", id),
              std::nullopt);
    EXPECT_TRUE(must(compaction_due_in(db_, id, next, FloorColumn::auto_compact_floor, 130'000, 100'000)));
    run(id, "/compact", "done", 3);
    auto after = run(id, "again", "ok", 4);
    EXPECT_FALSE(must(compaction_due_in(db_, id, after, FloorColumn::auto_compact_floor, 130'000, 100'000)));
    EXPECT_EQ(value<std::optional<std::int32_t>>("SELECT auto_compact_floor FROM agent_sessions WHERE id = $1", id),
              130'000);
    EXPECT_EQ(floor(), 120'000) << "each limit keeps its own floor";
}

}  // namespace
}  // namespace nubo::context
