// Status, pausing, deleting and expertise of one agent, and the person's before-big-work choice.
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/roster/before_big_work.hpp"
#include "shared/src/roster/handles.hpp"
#include "shared/src/agents/agent_lookups.hpp"

#include "core/db/listener.hpp"
#include "core/json/reader.hpp"
#include "core/tests/support/run.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::roster {
namespace {

using testing::record_test::ok;
using Json = nlohmann::json;

class AgentStatus : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();
    Uuid agent_ = agent(owner_);

    std::vector<Json> status_events() {
        auto rows = ok(db_.query("SELECT payload FROM world_events WHERE type = 'agent.status' AND agent_id = $1 "
                                 "ORDER BY seq",
                                 agent_));
        std::vector<Json> out;
        for (auto row : rows) out.push_back(row.get<Json>("payload"));
        return out;
    }
    template <class F>
    auto in_tx(F fn) {
        return ok(db_.transaction([&](core::db::Tx& tx) { return fn(tx); }));
    }
};

TEST_F(AgentStatus, AChangeOfStatusOrDetailIsAnnouncedOnceWithIt) {
    exec("UPDATE agent_profiles SET status = 'thinking' WHERE id = $1", agent_);
    in_tx([&](auto& tx) { return set_agent_status_in(tx, agent_, "idle", std::nullopt); });
    in_tx([&](auto& tx) { return set_agent_status_in(tx, agent_, "idle", std::nullopt); });
    in_tx([&](auto& tx) { return set_agent_status_in(tx, agent_, "idle", std::string("resting")); });
    in_tx([&](auto& tx) { return set_agent_status_in(tx, core::new_uuid(), "idle", std::nullopt); });
    auto events = status_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (Json{{"status", "idle"}, {"detail", nullptr}}));
    EXPECT_EQ(events[1], (Json{{"status", "idle"}, {"detail", "resting"}}));

    // The change and its event commit together: a failed append leaves the status as it was.
    exec("CREATE FUNCTION pg_temp.refuse() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN RAISE EXCEPTION 'no room'; END $$");
    exec("CREATE TRIGGER refuse BEFORE INSERT ON world_events FOR EACH ROW EXECUTE FUNCTION pg_temp.refuse()");
    EXPECT_FALSE(db_.transaction([&](auto& tx) { return set_agent_status_in(tx, agent_, "error", std::nullopt); }));
    exec("DROP TRIGGER refuse ON world_events");
    EXPECT_EQ(scalar<std::string>("SELECT status FROM agent_profiles WHERE id = $1", agent_), "idle");
}

TEST_F(AgentStatus, ResumingWakesWhatWaitsForTheAgentAndPausingDoesNot) {
    core::db::Listener listener(nubo::testing::fresh_database(), {"agent_inbox", "session_runs"});
    ASSERT_TRUE(std::holds_alternative<core::db::Listening>(nubo::testing::run_task(listener.next())));

    EXPECT_TRUE(in_tx([&](auto& tx) { return set_paused_in(tx, agent_, std::string("lunch")); }));
    EXPECT_FALSE(in_tx([&](auto& tx) { return set_paused_in(tx, agent_, std::string("lunch")); }));
    EXPECT_TRUE(in_tx([&](auto& tx) { return set_paused_in(tx, agent_, std::string("dinner")); }));
    EXPECT_TRUE(in_tx([&](auto& tx) { return set_paused_in(tx, agent_, std::nullopt); }));
    EXPECT_FALSE(in_tx([&](auto& tx) { return set_paused_in(tx, agent_, std::nullopt); }));

    std::vector<std::pair<std::string, std::string>> heard;
    while (heard.size() < 2) {
        auto event = nubo::testing::run_task(listener.next());
        auto* n = std::get_if<core::db::Notification>(&event);
        ASSERT_TRUE(n);
        heard.emplace_back(n->channel, n->payload);
    }
    auto id = core::to_string(agent_);
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{{"agent_inbox", id}, {"session_runs", id}}))
        << "the pauses sent nothing";
    EXPECT_FALSE(ok(agents::get_agent_in(db_, agent_))->paused_reason);
}

TEST_F(AgentStatus, DeletingTakesTheAgentsOwnRowsAndFreesItsHandles) {
    auto org = make_.org();
    make_.member(org, owner_, "member");
    auto doomed = make_.agent({.owner = owner_, .org = org, .slug = "doomed"});
    exec("INSERT INTO agent_slug_aliases (slug, agent_id) VALUES ('was-doomed', $1)", doomed);
    auto quest = make_.quest(owner_, {.agent = doomed});
    exec("UPDATE agent_tasks SET org_id = $2 WHERE id = $1", quest, org);
    auto channel = scalar<Uuid>("INSERT INTO channels (org_id, name, kind) VALUES ($1, 'crew', 'channel') RETURNING id",
                                org);
    exec("INSERT INTO channel_members (channel_id, member_kind, member_id) VALUES ($1, 'agent', $2)", channel, doomed);
    make_.run(make_.session(doomed), doomed);
    auto changes = [&] {
        return scalar<std::int64_t>("SELECT COUNT(*) FROM world_events WHERE type = 'task.changed' AND task_id = $1",
                                    quest);
    };
    auto before = changes();

    EXPECT_EQ(in_tx([&](auto& tx) { return delete_agent_in(tx, doomed); }), 1u);
    EXPECT_EQ(in_tx([&](auto& tx) { return delete_agent_in(tx, doomed); }), 0u);
    EXPECT_FALSE(ok(slug_taken_in(db_, "doomed")));
    EXPECT_FALSE(ok(slug_taken_in(db_, "was-doomed")));
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM channel_members WHERE member_id = $1", doomed), 0);
    EXPECT_FALSE(scalar<std::optional<Uuid>>("SELECT assigned_agent_id FROM agent_tasks WHERE id = $1", quest));
    EXPECT_EQ(changes(), before + 1);
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM session_runs WHERE agent_id = $1", doomed), 0);
}

TEST_F(AgentStatus, ExpertiseReplacesTheTagsAndKeepsTheTextUnlessGiven) {
    in_tx([&](auto& tx) { return set_expertise_in(tx, agent_, {"rust", "sql"}, std::string("databases")); });
    in_tx([&](auto& tx) { return set_expertise_in(tx, agent_, {}, std::nullopt); });
    auto a = ok(agents::get_agent_in(db_, agent_));
    EXPECT_TRUE(a->tags.empty());
    EXPECT_EQ(a->expertise, "databases");
}

TEST_F(AgentStatus, TheBeforeBigWorkChoiceIsThePersonsAndDefaultsToAsking) {
    EXPECT_EQ(ok(before_big_work_in(db_, owner_)), BeforeBigWork::ask_when_unclear);
    ok(set_before_big_work_in(db_, owner_, BeforeBigWork::always_show_plan));
    EXPECT_EQ(ok(before_big_work_in(db_, owner_)), BeforeBigWork::always_show_plan);
    EXPECT_EQ(ok(agent_before_big_work_in(db_, *ok(agents::get_agent_in(db_, agent_)))),
              BeforeBigWork::always_show_plan);
    EXPECT_EQ(ok(agent_before_big_work_in(db_, agents::WorldAgent{})), BeforeBigWork::ask_when_unclear);
    ok(set_before_big_work_in(db_, core::new_uuid(), BeforeBigWork::just_build));
    EXPECT_EQ(ok(before_big_work_in(db_, core::new_uuid())), BeforeBigWork::ask_when_unclear);

    EXPECT_EQ(parse_before_big_work("just_build"), BeforeBigWork::just_build);
    EXPECT_FALSE(parse_before_big_work("Just_Build"));
    EXPECT_FALSE(parse_before_big_work(" just_build"));
    EXPECT_EQ(core::json::read<BeforeBigWork>(R"("always_show_plan")").value(), BeforeBigWork::always_show_plan);
    auto refused = core::json::read<BeforeBigWork>(R"("later")");
    ASSERT_FALSE(refused);
    for (auto text : kBeforeBigWorkTexts) EXPECT_NE(refused.error().reason.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace nubo::roster
