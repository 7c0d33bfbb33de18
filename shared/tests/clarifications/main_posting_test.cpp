// Posting a main-chat question that carries a clarification request, over a real database: when it
// is tied to its quest or message, when it is a duplicate, and when what it was about moved on.
#include "shared/src/clarifications/main_posting.hpp"

#include "core/tests/support/run.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::clarifications {
namespace {

using nlohmann::json;
using nubo::testing::run_task;

class MainPosting : public nubo::testing::OwnedAgentTest {
protected:
    MainPosting() { session_ = make_.session(agent_); }

    PostOutcome post(const json& request, std::optional<Uuid> run = std::nullopt) {
        MainAsk ask{.agent_id = agent_,
                    .agent_name = "Ada",
                    .session_id = session_,
                    .run_id = run,
                    .body = "Which branch?",
                    .meta = {{"kind", "ask"}, {"choices", json::array()}, {"clarify_request", request}}};
        auto posted = run_task(post_main_request_clarification(store_, ask));
        if (!posted) throw std::runtime_error(posted.error().what());
        return *posted;
    }
    std::int64_t questions() {
        return count("SELECT count(*) FROM agent_messages WHERE agent_id = $1 AND meta->>'kind' = 'ask'", agent_);
    }

    Uuid session_{};
};

TEST_F(MainPosting, AQuestionAboutAnOpenQuestIsPostedOnce) {
    auto quest = make_.quest(owner_, {.agent = agent_});
    const json request{{"task_id", core::to_string(quest)}};
    auto run = make_.run(session_, agent_);
    EXPECT_EQ(post(request, run), PostOutcome::posted);
    EXPECT_EQ(post(request, run), PostOutcome::already_asked);
    EXPECT_EQ(questions(), 1);
    EXPECT_EQ(text("SELECT status || '/' || status_detail FROM agent_profiles WHERE id = $1", agent_),
              "waiting/Waiting for answers");
}

TEST_F(MainPosting, AQuestionIsNotAttachedWhenItsQuestMovedOn) {
    struct Case {
        const char* name;
        std::string status;
        bool resume;
        bool work_queued;
        PostOutcome want;
    };
    for (const auto& c : std::vector<Case>{
             {"in review, no resume", "review", false, false, PostOutcome::not_attached},
             {"in review, resume", "review", true, false, PostOutcome::posted},
             {"cancelled, resume", "cancelled", true, false, PostOutcome::not_attached},
             {"open with work queued", "in_progress", false, true, PostOutcome::not_attached},
         }) {
        auto quest = make_.quest(owner_, {.agent = agent_, .status = c.status});
        if (c.work_queued) make_.run(make_.session(agent_, {.role = "task", .quest = quest}), agent_, {.kind = "task", .quest = quest});
        json request{{"task_id", core::to_string(quest)}};
        if (c.resume) request["resume"] = true;
        EXPECT_EQ(post(request), c.want) << c.name;
    }
    EXPECT_EQ(post(json::object()), PostOutcome::not_attached) << "neither a quest nor a source";
}

}  // namespace
}  // namespace nubo::clarifications
