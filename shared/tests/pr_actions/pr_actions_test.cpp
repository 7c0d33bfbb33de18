// Pull-request action jobs as the runner reads them.
#include "shared/src/pr_actions/pr_actions.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::pr_actions {
namespace {

constexpr const char* kJob =
    R"({"schedule_id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f",)"
    R"("spec":{"kind":"merge","repo":"acme/app","number":12,"sha":"1a2b3c4d"},)"
    R"("facts":{"granted":true,"quest_repo":null,"quest_pr":null,"quest_branch":null,"quest_cancelled":false,)"
    R"("published_head":null,"review":"missing","checks":{"state":"passed"}}})";

TEST(ActionJobs, WrittenAndRead) {
    auto job = core::json::read<ActionJob>(kJob);
    ASSERT_TRUE(job) << job.error().message();
    EXPECT_EQ(core::json::to_text(*job), kJob);
    job->trigger_problem = "the quest was cancelled";
    job->spec.check = "lint";
    auto text = core::json::to_text(*job);
    EXPECT_NE(text.find(R"("sha":"1a2b3c4d","check":"lint"})"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("trigger_problem":"the quest was cancelled"})"));
    EXPECT_EQ(core::json::read<ActionJob>(text).value(), *job);

    auto with = [](std::string from, std::string to) {
        std::string text = kJob;
        return text.replace(text.find(from), from.size(), to);
    };
    struct Case {
        std::string in;
        std::string reason;
    } refused[] = {
        {with(R"("kind":"merge")", R"("kind":"Merge")"),
         "unknown variant \"Merge\", expected one of \"merge\", \"delete_branch\", \"close\", \"rerun_checks\""},
        {with(R"("kind":"merge")", R"("kind":"delete-branch")"),
         "unknown variant \"delete-branch\", expected one of \"merge\", \"delete_branch\", \"close\", \"rerun_checks\""},
        {with(R"("number":12,)", ""), "missing field \"number\""},
        {with(R"({"state":"passed"})", R"({"state":"failed"})"), "missing field \"failing\""},
        {with(R"({"state":"passed"})", R"({"failing":[]})"), "missing field \"state\""},
        {with(R"({"state":"passed"})", R"({"state":"passed","failing":[]})"), "expected null, found an array"},
        {with(R"({"state":"passed"})", R"({"state":"Passed"})"),
         "unknown variant \"Passed\", expected one of \"passed\", \"failed\", \"missing\""},
        {with(R"("kind":"merge")", R"("kind":{"merge":1})"),
         "expected an action kind name, or an object whose one key is an action kind name holding null"},
        {with(R"("kind":"merge")", R"("kind":{"squash":null})"),
         "unknown variant \"squash\", expected one of \"merge\", \"delete_branch\", \"close\", \"rerun_checks\""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.in);
        auto r = core::json::read<ActionJob>(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().reason, c.reason);
    }
}

TEST(ActionJobs, OtherFormsTheRunnerReads) {
    auto job = core::json::read<ActionJob>(kJob).value();
    auto with = [](std::string from, std::string to) {
        std::string text = kJob;
        return text.replace(text.find(from), from.size(), to);
    };
    struct Case {
        std::string in;
        ActionJob want;
    } cases[] = {
        {with(R"("kind":"merge")", R"("kind":{"merge":null})"), job},
        {with(R"({"state":"passed"})", R"({"failing":null,"state":"passed","seen":[1]})"), job},
        // The names of failed checks may come before the state.
        {with(R"({"state":"passed"})", R"({"failing":["lint"],"state":"failed"})"),
         [&] {
             auto failed = job;
             failed.facts.checks = {Checks::State::failed, {"lint"}};
             return failed;
         }()},
        // Every record also as the array of its values in order.
        {R"(["0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f",["merge","acme/app",12,"1a2b3c4d",null],)"
         R"([true,null,null,null,false,null,"missing",{"state":"passed"}],null])",
         job},
    };
    for (const auto& c : cases) {
        auto r = core::json::read<ActionJob>(c.in);
        ASSERT_TRUE(r) << c.in << ": " << r.error().message();
        EXPECT_EQ(*r, c.want) << c.in;
    }
}

}  // namespace
}  // namespace nubo::pr_actions
