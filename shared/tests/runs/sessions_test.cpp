// Sessions: the record as rows give it and as JSON writes it, the back-end a review uses, and the
// operations that create, find, list and mark sessions.
#include "shared/src/runs/sessions.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::runs {
namespace {

using testing::record_test::ok;
using Json = nlohmann::json;

class Sessions : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();
    Uuid agent_ = agent(owner_);

    NewSession session_of(const Uuid& agent, std::string role = "main") {
        return NewSession{.agent_id = agent, .role = std::move(role), .backend = "codex", .model = "gpt-5"};
    }
    AgentSession read(std::string_view sql, const Uuid& id) {
        auto row = ok(db_.query_one(sql, id));
        return AgentSession::from_row(row);
    }
};

TEST_F(Sessions, ColumnsAQueryLeavesOutReadAsNoneButTheOthersMustBeThere) {
    auto id = make_.session(agent_, {.role = "task"});
    exec("UPDATE agent_sessions SET plan_state = 'planning', attempt = 2, attempt_state = 'running', "
         "reviewer = '{\"model\":\"m\"}' WHERE id = $1",
         id);
    auto full = read("SELECT * FROM agent_sessions WHERE id = $1", id);
    EXPECT_TRUE(full.planning());
    EXPECT_TRUE(full.racing());
    EXPECT_EQ(full.attempt, 2);
    EXPECT_EQ(full.review, true);
    EXPECT_EQ(full.context_sent, Json::object());

    auto lean = read(
        "SELECT id, agent_id, role, backend, model, cli_session_id, parent_session_id, task_id, working_dir, status, "
        "usage_baseline, context_tokens, review_rounds, summary, rules_hash, asked_by, created_at, updated_at "
        "FROM agent_sessions WHERE id = $1",
        id);
    EXPECT_FALSE(lean.context_sent || lean.title || lean.rewind || lean.review || lean.reviewer || lean.plan_state ||
                 lean.attempt || lean.attempt_state);
    EXPECT_FALSE(lean.planning());

    auto row = ok(db_.query_one("SELECT id, agent_id FROM agent_sessions WHERE id = $1", id));
    EXPECT_THROW(AgentSession::from_row(row), core::db::DecodeError);
}

TEST_F(Sessions, ANewSessionWritesEveryKeyInOrder) {
    auto session = ok(db_.transaction([&](auto& tx) { return create_session_in(tx, session_of(agent_)); }));
    auto text = core::json::to_text(session);
    EXPECT_EQ(Json::parse(text).size(), 26u);
    EXPECT_LT(text.find("\"id\""), text.find("\"agent_id\""));
    EXPECT_LT(text.find("\"attempt_state\""), text.find("\"created_at\""));
    EXPECT_NE(text.find("\"summary\":null"), std::string::npos);
    EXPECT_NE(text.find("\"usage_baseline\":{}"), std::string::npos);
    // The schema gives a main session its own folder.
    EXPECT_EQ(session.working_dir, "agents/" + core::to_string(agent_));
}

TEST(ReviewTarget, TheSessionsReviewerThenTheFallbackThenItsOwnPair) {
    AgentSession s{.backend = "codex", .model = "gpt-5"};
    struct Case {
        const char* name;
        std::optional<Json> reviewer;
        std::optional<Json> fallback;
        std::pair<std::string, std::string> target;
    };
    const Case cases[] = {
        {"a model alone", Json{{"model", "opus"}}, std::nullopt, {"codex", "opus"}},
        {"a back-end and a model", Json{{"model", "opus"}, {"cli", "claude"}}, std::nullopt, {"claude", "opus"}},
        {"an unreadable reviewer", Json("opus"), std::nullopt, {"codex", "gpt-5"}},
        {"the fallback", Json(42), Json{{"model", "o3"}, {"cli", "omp"}}, {"omp", "o3"}},
        {"the session's over the fallback", Json{{"model", "a"}}, Json{{"model", "b"}}, {"codex", "a"}},
    };
    for (const auto& c : cases) {
        s.reviewer = c.reviewer;
        EXPECT_EQ(s.review_target(c.fallback), c.target) << c.name;
    }
}

TEST_F(Sessions, CreatingNeedsTheAgentAndAllowsOneActiveMainSession) {
    ok(db_.transaction([&](auto& tx) { return create_session_in(tx, session_of(agent_)); }));
    auto second = db_.transaction([&](auto& tx) { return create_session_in(tx, session_of(agent_)); });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().sqlstate(), core::db::kUniqueViolation);
    EXPECT_TRUE(db_.transaction([&](auto& tx) { return create_session_in(tx, session_of(agent_, "aside")); }));

    EXPECT_FALSE(db_.transaction([&](auto& tx) { return create_session_in(tx, session_of(core::new_uuid())); }));
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM agent_sessions WHERE agent_id = $1", agent_), 2);
}

TEST_F(Sessions, TheMainSessionIsTheActiveOneAndArchivedIsFinal) {
    auto main = make_.session(agent_);
    EXPECT_EQ(ok(main_session_in(db_, agent_))->id, main);

    EXPECT_TRUE(ok(set_session_status_in(db_, main, "completed", std::string("done"))));
    EXPECT_FALSE(ok(main_session_in(db_, agent_)));
    EXPECT_TRUE(ok(set_session_status_in(db_, main, "archived", std::nullopt)));
    EXPECT_FALSE(ok(set_session_status_in(db_, main, "active", std::string("again"))));
    EXPECT_TRUE(ok(set_session_status_in(db_, main, "archived", std::string("put away"))));
    auto stored = ok(get_session_in(db_, main));
    EXPECT_EQ(stored->status, "archived");
    EXPECT_EQ(stored->summary, "put away");
    EXPECT_FALSE(ok(set_session_status_in(db_, core::new_uuid(), "active", std::nullopt)));
    auto aside = make_.session(agent_, {.role = "aside"});
    EXPECT_FALSE(db_.transaction([&](auto& tx) { return set_session_status_in(tx, aside, "done", std::nullopt); }));

    ok(set_session_asked_by_in(db_, main, Json{{"manual", true}}));
    EXPECT_EQ(ok(get_session_in(db_, main))->asked_by, (Json{{"manual", true}}));
}

TEST_F(Sessions, FindingByPrefixMatchesOnlyWhatWasWritten) {
    auto other = make_.agent({.owner = user("Bob")});
    auto mine = make_.session(agent_, {.role = "task"});
    auto theirs = make_.session(other, {.role = "task"});
    exec("UPDATE agent_sessions SET id = '1a2b3c4d-0000-4000-8000-000000000001' WHERE id = $1", mine);
    exec("UPDATE agent_sessions SET updated_at = NOW() + interval '1 minute' WHERE id = $1", theirs);
    auto found = [&](std::optional<Uuid> agent, std::optional<Uuid> owner, std::string_view prefix) {
        auto s = ok(find_session_for_in(db_, agent, owner, prefix));
        return s ? std::optional<Uuid>(s->id) : std::nullopt;
    };
    auto renamed = *core::parse_uuid("1a2b3c4d-0000-4000-8000-000000000001");

    EXPECT_EQ(found(agent_, std::nullopt, " 1A2B "), renamed);
    EXPECT_EQ(found(std::nullopt, owner_, "1a2b3c4d-00"), renamed);
    EXPECT_EQ(found(std::nullopt, std::nullopt, "  "), theirs) << "a blank prefix: the newest";
    EXPECT_EQ(found(std::nullopt, owner_, ""), renamed);
    for (auto pattern : {"%", "_", "1a2b_", "\\"})
        EXPECT_EQ(found(std::nullopt, std::nullopt, pattern), std::nullopt) << pattern;
}

TEST_F(Sessions, BriefsSumTheirRunsAndAScopeHidesPrivateConversations) {
    auto quest = make_.quest(owner_, {.title = "Fix login", .agent = agent_});
    auto task = make_.session(agent_, {.role = "task", .quest = quest});
    auto aside = make_.session(agent_, {.role = "aside"});
    auto run = make_.run(task, agent_, {.kind = "task", .status = "completed", .quest = quest});
    exec("UPDATE session_runs SET cost_usd = 0.25, input_tokens = 10, cached_input_tokens = 5, output_tokens = 1 "
         "WHERE id = $1",
         run);
    make_.run(task, agent_, {.kind = "followup", .status = "queued", .quest = quest});

    auto briefs = ok(session_briefs_in(db_, agent_, std::nullopt, 10));
    ASSERT_EQ(briefs.size(), 2u);
    const auto& t = briefs[0].id == task ? briefs[0] : briefs[1];
    const auto& a = briefs[0].id == aside ? briefs[0] : briefs[1];
    EXPECT_EQ(t.task_title, "Fix login");
    EXPECT_EQ(t.base_branch, "main");
    EXPECT_DOUBLE_EQ(t.cost_usd, 0.25);
    EXPECT_EQ(t.tokens, 16);
    EXPECT_EQ(t.runs, 2);
    EXPECT_TRUE(t.running);
    EXPECT_EQ(a.cost_usd, 0);
    EXPECT_EQ(a.tokens, 0);
    EXPECT_EQ(a.runs, 0);
    EXPECT_FALSE(a.running);
    EXPECT_TRUE(ok(session_briefs_in(db_, agent_, std::nullopt, 0)).empty());
    EXPECT_EQ(ok(session_briefs_in(db_, std::nullopt, aside, 10)).size(), 1u);

    auto scoped = ok(session_briefs_within_in(db_, agent_, std::nullopt, 10, BriefScope{.listed = {agent_}}));
    ASSERT_EQ(scoped.size(), 1u);
    EXPECT_EQ(scoped[0].id, task);
    EXPECT_EQ(ok(session_briefs_within_in(db_, agent_, std::nullopt, 10, BriefScope{{agent_}, {agent_}})).size(), 2u);
    EXPECT_TRUE(ok(session_briefs_within_in(db_, agent_, std::nullopt, 10, BriefScope{})).empty());
}

TEST_F(Sessions, ListingGivesTheNewestHundred) {
    exec("INSERT INTO agent_sessions (agent_id, role, backend, model, created_at) "
         "SELECT $1, 'aside', 'codex', 'm', NOW() - make_interval(mins => n) FROM generate_series(1, 150) n",
         agent_);
    auto sessions = ok(list_sessions_in(db_, agent_));
    ASSERT_EQ(sessions.size(), 100u);
    EXPECT_GT(sessions.front().created_at, sessions.back().created_at);
    EXPECT_EQ(sessions.back().created_at,
              scalar<Timestamp>("SELECT created_at FROM agent_sessions WHERE agent_id = $1 "
                                "ORDER BY created_at DESC OFFSET 99 LIMIT 1",
                                agent_));
}

}  // namespace
}  // namespace nubo::runs
