// The end of best-of attempts, and what a new session of a quest is told of the work before it.
#include "shared/src/quests/attempt_results.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nubo::quests {
namespace {

using Kind = AttemptsOutcome::Kind;

class AttemptResultsTest : public ::testing::Test {
protected:
    AttemptResultsTest() : conn_(testing::open_conn(testing::fresh_database())), make_(conn_) {
        owner_ = make_.person();
        agent_ = make_.agent({.owner = owner_});
        quest_ = make_.quest(owner_, {.agent = agent_});
    }

    template <class... A>
    void sql(std::string_view text, const A&... args) {
        if (auto r = conn_.exec(text, args...); !r) throw std::runtime_error(r.error().what());
    }
    Uuid attempt(std::int16_t number) {
        auto id = make_.session(agent_, {.role = "task", .quest = quest_});
        sql("UPDATE agent_sessions SET attempt = $2, attempt_state = 'running' WHERE id = $1", id, number);
        return id;
    }
    AttemptsOutcome finish(const Uuid& session, bool finished) {
        return conn_.transaction([&](core::db::Tx& tx) { return finish_attempt_in(tx, session, finished); }).value();
    }
    Uuid summarised(const char* summary) {
        auto id = make_.session(agent_, {.role = "task", .quest = quest_});
        sql("UPDATE agent_sessions SET summary = $2 WHERE id = $1", id, std::string(summary));
        return id;
    }

    core::db::Conn conn_;
    testing::Factory make_;
    Uuid owner_, agent_, quest_;
};

TEST_F(AttemptResultsTest, TheLastAttemptToEndSeesTheOutcome) {
    // Made out of order: the outcome lists them by attempt number.
    auto third = attempt(3), first = attempt(1), second = attempt(2);
    EXPECT_EQ(finish(second, true).kind, Kind::still_running);
    EXPECT_EQ(finish(first, false).kind, Kind::still_running);
    EXPECT_EQ(finish(third, true), (AttemptsOutcome{Kind::several_finished, {second, third}}));
    EXPECT_EQ(finish(third, true).kind, Kind::not_recorded) << "a repeat records nothing";
    EXPECT_EQ(finish(first, true).kind, Kind::not_recorded) << "a failed attempt stays failed";
    EXPECT_EQ(conn_.query_scalar<std::string>("SELECT attempt_state FROM agent_sessions WHERE id = $1", first).value(),
              "failed");
    EXPECT_EQ(finish(make_.session(agent_), true).kind, Kind::not_recorded) << "no quest";
}

TEST_F(AttemptResultsTest, AllFailedIsNoneFinished) {
    auto a = attempt(1), b = attempt(2);
    EXPECT_EQ(finish(a, false).kind, Kind::still_running);
    EXPECT_EQ(finish(b, false).kind, Kind::none_finished);
}

TEST(HandoffText, TellsTheLastReportAndWhereTheWorkStands) {
    auto text = handoff_text(R"({"status":" blocked ","summary":"Tests fail.","followups":[" a ",1,"b","c","d","e","f","g"]})",
                             " Out of time. ", "https://github.com/o/r/pull/3", "feat/x");
    EXPECT_EQ(text,
              "[earlier work on this quest]\nThis quest was worked on before and its earlier session is gone. The "
              "branch and worktree are kept, so pick up from there instead of starting over. Check git status and git "
              "log first, then carry on from the last report below.\n"
              "Last report (blocked): Tests fail.\nLeft undone:\n- a\n- b\n- c\n- d\n- e\n- f\n"
              "Why it stopped: Out of time.\nBranch: feat/x\nPull request: https://github.com/o/r/pull/3");
    auto lines = [](const std::string& t) { return t.substr(t.find("below.") + 6); };
    EXPECT_EQ(lines(handoff_text(R"({"status":"done","summary":"  "})", std::nullopt, " ", std::nullopt)),
              "\nLast report status: done");
    EXPECT_EQ(lines(handoff_text(R"({"summary":"Half."})", std::nullopt, std::nullopt, std::nullopt)),
              "\nLast report: Half.");
    EXPECT_EQ(lines(handoff_text("not json", std::nullopt, std::nullopt, std::nullopt)), "");
    auto long_reason = handoff_text(std::nullopt, std::string(2000, 'x'), std::nullopt, std::nullopt);
    EXPECT_NE(long_reason.find("Why it stopped: " + std::string(1500, 'x')), std::string::npos);
    EXPECT_EQ(long_reason.find(std::string(1501, 'x')), std::string::npos);
}

TEST_F(AttemptResultsTest, TheHandoffComesFromTheNewestSummaries) {
    sql("UPDATE agent_tasks SET branch = 'feat/x', pr_url = 'https://github.com/o/r/pull/3' WHERE id = $1", quest_);
    EXPECT_EQ(quest_handoff_in(conn_, quest_).value(), std::nullopt) << "a branch alone is nothing to hand over";

    summarised(R"({"status":"done","summary":"Shipped."})");
    auto only_report = quest_handoff_in(conn_, quest_).value();
    ASSERT_TRUE(only_report);
    EXPECT_NE(only_report->find("Last report (done): Shipped."), std::string::npos);
    EXPECT_EQ(only_report->find("Why it stopped"), std::string::npos);

    sql("UPDATE agent_tasks SET error_message = 'runner lost' WHERE id = $1", quest_);
    EXPECT_NE(quest_handoff_in(conn_, quest_).value()->find("Why it stopped: runner lost"), std::string::npos);
    summarised("The device went away.");
    auto with_reason = quest_handoff_in(conn_, quest_).value();
    EXPECT_NE(with_reason->find("Why it stopped: The device went away."), std::string::npos);

    // Twelve newer summaries push the report out of the twelve that count.
    for (int i = 0; i < 12; ++i) summarised("Stopped again.");
    EXPECT_EQ(quest_handoff_in(conn_, quest_).value()->find("Last report"), std::string::npos);
}

}  // namespace
}  // namespace nubo::quests
