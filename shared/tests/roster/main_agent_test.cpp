// Each person's main agent per organisation: found, recorded, or copied from their main agent
// elsewhere under a handle of its own.
#include "shared/src/roster/main_agent.hpp"

#include "core/db/session.hpp"
#include "shared/src/roster/handles.hpp"
#include "shared/src/runners/placement.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace nubo::roster {
namespace {

using testing::record_test::ok;
using Json = nlohmann::json;

class MainAgent : public testing::record_test::RecordTest {
protected:
    Uuid person_ = user("Pat");
    Uuid home_ = make_.org("home-org");
    Uuid away_ = make_.org("away-team-of-bu-ilders");  // a dash as the 16th character;

    void SetUp() override {
        make_.member(home_, person_, "member");
        make_.member(away_, person_, "member");
    }
    std::optional<Uuid> ensure(const Uuid& who, const Uuid& org) {
        return ok(db_.transaction([&](core::db::Tx& tx) { return ensure_main_agent_in(tx, who, org); }));
    }
    Uuid main_at_home(const std::string& slug) {
        auto id = make_.agent({.owner = person_, .org = home_, .name = "Sage", .slug = slug});
        exec("UPDATE org_members SET main_agent_id = $3 WHERE org_id = $1 AND user_id = $2", home_, person_, id);
        exec("UPDATE agent_profiles SET persona = 'calm', tags = '{rust}' WHERE id = $1", id);
        return id;
    }
    std::int64_t agents() { return scalar<std::int64_t>("SELECT COUNT(*) FROM agent_profiles"); }
    std::optional<Uuid> recorded(const Uuid& org) {
        return scalar<std::optional<Uuid>>("SELECT main_agent_id FROM org_members WHERE org_id = $1 AND user_id = $2",
                                           org, person_);
    }
};

TEST_F(MainAgent, AChosenMainAgentComesBackUnchanged) {
    auto main = main_at_home("sage");
    auto before = agents();
    EXPECT_EQ(ensure(person_, home_), main);
    EXPECT_EQ(agents(), before);
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM world_events WHERE agent_id = $1", main), 0);

    // The person's own main agent, when it belongs here, is recorded on the membership.
    exec("UPDATE org_members SET main_agent_id = NULL WHERE org_id = $1", home_);
    exec("UPDATE users SET main_agent_id = $2 WHERE id = $1", person_, main);
    EXPECT_EQ(ensure(person_, home_), main);
    EXPECT_EQ(recorded(home_), main);
}

TEST_F(MainAgent, AMainAgentElsewhereIsCopiedInUnderAHandleThatKeepsTheRule) {
    // 30 characters with a dash as the 24th: the cut ends in a dash.
    auto slug = std::string("abcdefghij-klmnopqrstuv-wxyz12");
    ASSERT_EQ(slug[23], '-');
    auto main = main_at_home(slug);
    auto device = make_.device(person_);
    exec("UPDATE world_runners SET status = 'online', last_seen_at = NOW(), capabilities = $2 WHERE id = $1", device,
         Json{{"backends", {{"codex", true}}}});

    auto copy = ensure(person_, away_);
    ASSERT_TRUE(copy);
    ASSERT_NE(*copy, main);
    auto agent = *ok(agents::get_agent_in(db_, *copy));
    EXPECT_EQ(agent.slug, "abcdefghij-klmnopqrstuv-away-team-of-bu");
    EXPECT_EQ(normalize_handle(agent.slug), agent.slug);
    EXPECT_EQ(agent.visibility, "private");
    EXPECT_EQ(agent.org_id, away_);
    EXPECT_EQ(agent.name, "Sage");
    EXPECT_EQ(agent.persona, "calm");
    EXPECT_EQ(agent.tags, std::vector<std::string>{"rust"});
    EXPECT_EQ(agent.runner_id, device) << "placed on the person's device";
    EXPECT_TRUE(agent.is_main);
    EXPECT_EQ(recorded(away_), copy);
    EXPECT_EQ(ok(agents::get_agent_in(db_, main))->org_id, home_) << "the original is untouched";

    auto count = agents();
    EXPECT_EQ(ensure(person_, away_), copy) << "a second call finds the copy";
    EXPECT_EQ(agents(), count);
    auto stranger = user("Stranger");
    exec("UPDATE users SET main_agent_id = $2 WHERE id = $1", stranger, main);
    EXPECT_FALSE(ensure(stranger, away_)) << "no membership: no copy";
    EXPECT_EQ(agents(), count);
}

TEST_F(MainAgent, TakenHandlesAreNumberedAndTheWorldWorkerKeepsTheCopyOffDevices) {
    main_at_home("sage");
    auto device = make_.device(person_);
    exec("UPDATE world_runners SET status = 'online', last_seen_at = NOW(), capabilities = $2 WHERE id = $1", device,
         Json{{"backends", {{"codex", true}}}});
    make_.agent({.slug = "Sage-Away-Team-Of-Bu"});  // the same key as the first candidate
    auto holder = make_.agent({.slug = "holder"});
    exec("INSERT INTO agent_slug_aliases (slug, agent_id) VALUES ('sage-away-team-of-bu-2', $1)", holder);

    auto worker = nubo::testing::open_conn(nubo::testing::fresh_database() + " application_name=" +
                                           std::string(runners::kWorldWorkerApp));
    auto copy = ensure(person_, away_);
    ASSERT_TRUE(copy);
    auto agent = *ok(agents::get_agent_in(db_, *copy));
    EXPECT_EQ(agent.slug, "sage-away-team-of-bu-3");
    EXPECT_FALSE(agent.runner_id);
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM world_events WHERE type = 'agent.updated' AND agent_id = $1",
                                   *copy),
              0);
}

TEST_F(MainAgent, RequestsArrivingTogetherMakeOneCopy) {
    main_at_home("sage");
    auto before = agents();
    constexpr int kCallers = 6;
    std::vector<std::optional<Uuid>> got(kCallers);
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    std::atomic<int> ready{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            auto conn = nubo::testing::open_conn(nubo::testing::fresh_database());
            ++ready;
            while (ready.load() < kCallers) std::this_thread::yield();
            auto r = conn.transaction([&](core::db::Tx& tx) { return ensure_main_agent_in(tx, person_, away_); });
            if (r) {
                got[i] = *r;
            } else {
                std::lock_guard lock(failures_mutex);
                failures.push_back(r.error().what());
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(agents(), before + 1);
    for (const auto& id : got) EXPECT_EQ(id, recorded(away_));
}

TEST_F(MainAgent, NobodyGetsAnInventedMainAgent) {
    auto before = agents();
    EXPECT_FALSE(ensure(person_, away_));
    EXPECT_EQ(agents(), before);
    EXPECT_FALSE(recorded(away_));
}

}  // namespace
}  // namespace nubo::roster
