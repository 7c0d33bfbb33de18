// An independent review asked of a quest session through the router as the server mounts it: who
// reviews, what is queued, and the sessions that cannot be reviewed.
#include "api/tests/support/person_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace nubo;
using nlohmann::json;

namespace {

class SessionReview : public nubo::testing::PersonRoutes<SessionReview> {
protected:
    void SetUp() override {
        agent_ = world_->make.agent({.owner = ann_, .org = acme_});
        quest_ = world_->make.quest(ann_, {.agent = agent_, .status = "in_progress"});
        task_ = world_->make.session(agent_, {.role = "task", .quest = quest_});
        world_->exec("UPDATE agent_sessions SET working_dir = '/w/q1' WHERE id = $1", task_);
    }
    nubo::testing::Sent review(const Uuid& session, const json& body) {
        return call(ann_, "POST", "/world/sessions/" + core::to_string(session) + "/review", body.dump());
    }
    Uuid agent_, quest_, task_;
};

TEST_F(SessionReview, QueuesOneReviewRunInANewReviewSession) {
    auto run = ok_json(review(task_, {{"reviewer_model", "m2"}, {"focus", "  auth  "}}), 202);
    EXPECT_EQ(run["kind"], "review");
    EXPECT_EQ(run["status"], "queued");
    EXPECT_EQ(run["timeout_secs"], 3600);
    EXPECT_EQ(run["request"], (json{{"focus", "auth"}}));
    auto prompt = run["prompt"].get<std::string>();
    EXPECT_NE(prompt.find("\nFocus especially on:   auth  \n\nInspect the changes"), std::string::npos) << prompt;
    EXPECT_TRUE(prompt.ends_with("verdict -->"));

    auto session = run["session_id"].get<std::string>();
    auto row = value<json>("SELECT jsonb_build_object('role', role, 'backend', backend, 'model', model, 'parent', "
                           "parent_session_id, 'dir', working_dir, 'asked_by', asked_by) FROM agent_sessions "
                           "WHERE id = $1::uuid",
                           session);
    EXPECT_EQ(row, (json{{"role", "review"}, {"backend", "codex"}, {"model", "m2"}, {"parent", core::to_string(task_)},
                         {"dir", "/w/q1"},
                         {"asked_by", {{"manual", true}, {"agent_id", core::to_string(agent_)}, {"reviewer", "codex m2"}}}}));
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM session_runs WHERE session_id = $1::uuid AND status = 'queued'",
                                  session),
              1);
}

TEST_F(SessionReview, RefusesWhatCannotBeReviewed) {
    auto main = world_->make.session(agent_, {.role = "main"});
    auto refused = review(main, json::object());
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(json::parse(refused.body), (json{{"error", "only task sessions can be reviewed"}}));

    world_->exec("UPDATE agent_sessions SET working_dir = '  ' WHERE id = $1", task_);
    EXPECT_EQ(json::parse(review(task_, json::object()).body)["error"],
              "that session has no saved quest folder to review. Resume the quest with start_task, then review its "
              "new session");

    for (const auto& body : {json{{"reviewer_model", "-x"}}, json{{"reviewer_cli", "emacs"}, {"reviewer_model", "m"}}})
        EXPECT_EQ(review(task_, body).status, 400) << body;
    auto strangers = world_->make.agent({.owner = bob_, .org = acme_, .visibility = "private"});
    EXPECT_EQ(review(task_, {{"reviewer_agent_id", core::to_string(strangers)}}).status, 404);
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM agent_sessions WHERE role = 'review' AND parent_session_id = $1",
                                  task_),
              0);
}

}  // namespace
