// The session and run views through the router as mounted: their limits, the light listing, run
// event pages, and the agent guard in front of them.
#include "api/tests/support/person_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace nubo;
using nlohmann::json;

namespace {

// Ann's public agent has one session with three runs and a run with three events; Bob has a
// private agent of his own.
class RunViewRoutes : public nubo::testing::PersonRoutes<RunViewRoutes> {
protected:
    static void SetUpTestSuite() {
        PersonRoutes::SetUpTestSuite();
        auto& make = world_->make;
        agent_ = make.agent({.owner = ann_, .org = acme_, .visibility = "public"});
        session_ = make.session(agent_);
        for (int i = 0; i < 3; ++i) {
            runs_.push_back(make.run(session_, agent_));
            // Distinct creation times, oldest first.
            value<std::int64_t>("UPDATE session_runs SET created_at = now() - make_interval(mins => $2),"
                                " prompt = 'prompt ' || $2, output = 'output', request = '{\"focus\":\"x\"}'"
                                " WHERE id = $1 RETURNING 1",
                                runs_.back(), 10 - i);
        }
        for (int i = 0; i < 3; ++i)
            value<std::int64_t>("INSERT INTO session_run_events (run_id, kind, body) VALUES ($1, 'text', 'line')"
                                " RETURNING id",
                                runs_[0]);
        auto secret = make.agent({.owner = bob_, .org = acme_, .visibility = "private"});
        secret_run_ = make.run(make.session(secret), secret);
    }
    static json get(const std::string& path) { return ok_json(call(ann_, "GET", path)); }

    static inline Uuid agent_, session_, secret_run_;
    static inline std::vector<Uuid> runs_;
};

TEST_F(RunViewRoutes, ListsAndTheirLimits) {
    auto agent = "/world/agents/" + core::to_string(agent_);
    auto session = "/world/sessions/" + core::to_string(session_);
    struct Case {
        std::string path;
        std::size_t size;
    } cases[] = {
        {agent + "/runs", 3},          {agent + "/runs?limit=0", 1},    {agent + "/runs?limit=100000", 3},
        {session + "/runs", 3},        {session + "/runs?limit=-5", 1}, {agent + "/sessions", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(get(c.path).size(), c.size) << c.path;

    auto newest_first = get(agent + "/runs");
    EXPECT_EQ(newest_first[0]["id"], core::to_string(runs_[2]));
    for (const auto& r : newest_first) EXPECT_EQ(r["request"], nullptr) << "the agent's list leaves requests out";

    auto pages = get(session + "/runs");
    EXPECT_EQ(pages[0]["id"], core::to_string(runs_[0])) << "a session's runs come oldest first";
    EXPECT_EQ(pages[0]["request"], (json{{"focus", "x"}}));
    EXPECT_TRUE(pages[0].contains("retryable"));
    auto before = get(session + "/runs?before=" + pages[2]["created_at"].get<std::string>());
    ASSERT_EQ(before.size(), 2u) << "a run created at `before` is left out";

    for (const auto& r : get(session + "/runs?light=true")) {
        EXPECT_EQ(r["prompt"], "");
        EXPECT_EQ(r["output"], nullptr);
    }
    auto text = get("/world/runs/" + core::to_string(runs_[1]) + "/text");
    EXPECT_EQ(text, (json{{"id", core::to_string(runs_[1])}, {"prompt", "prompt 9"}, {"output", "output"}}));

    for (std::string bad : {agent + "/runs?limit=many", session + "/runs?before=yesterday", session + "/runs?light=yes"})
        EXPECT_EQ(call(ann_, "GET", bad).status, 400) << bad;
}

TEST_F(RunViewRoutes, RunEventsPageByIdAndTheGuardHidesOthersPrivateRuns) {
    auto events = "/world/runs/" + core::to_string(runs_[0]) + "/events";
    auto all = get(events);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_LT(all[0]["id"], all[1]["id"]);
    EXPECT_EQ(get(events + "?after=" + all[0]["id"].dump()).size(), 2u);
    EXPECT_EQ(get(events + "?after=99999999"), json::array());

    auto secret = "/world/runs/" + core::to_string(secret_run_);
    EXPECT_EQ(call(ann_, "GET", secret + "/text").status, 404);
    EXPECT_EQ(call(ann_, "GET", secret + "/events").status, 404);
    EXPECT_EQ(call(ann_, "GET", "/world/runs/" + core::to_string(core::new_uuid()) + "/text").status, 404);
}

}  // namespace
