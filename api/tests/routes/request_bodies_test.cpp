// The bodies of posting a message and stopping a run, read from text and from parsed objects, and
// the framework's answers to bodies that do not read, as the mounted router gives them.
#include "api/src/routes/world/requests.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/json/writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace nubo;
using nlohmann::json;
using nubo::routes::world::PostMessage;
using nubo::routes::world::StopRun;
using nubo::routes::world::TurnOptions;

namespace {

constexpr const char* kId = "0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f";

TEST(RequestBodies, PostMessageReadsFromTextAndParsedObjects) {
    auto bare = core::json::read<PostMessage>(R"({"body":"hi","unknown":{"any":[1]}})");
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_EQ(bare->body, "hi");
    EXPECT_TRUE(bare->attachments.empty());
    EXPECT_FALSE(bare->options || bare->answers || bare->task_id || bare->reply_to || bare->run_on || bare->quote ||
                 bare->changes || bare->spoken || bare->share_output);

    json full = {{"body", "  as is  "},    {"attachments", {kId}},
                 {"options", {"m", nullptr}}, {"answers", kId},
                 {"spoken", true},          {"task_id", kId},
                 {"reply_to", kId},         {"share_output", true},
                 {"run_on", kId},           {"quote", {{"text", "q"}, {"from", 3}}},
                 {"changes", kId}};
    auto read = core::json::read_value<PostMessage>(full);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->body, "  as is  ");
    EXPECT_EQ(read->attachments.size(), 1u);
    EXPECT_EQ(read->options, (TurnOptions{"m", std::nullopt, false}));
    EXPECT_EQ(read->quote, full["quote"]);
    EXPECT_TRUE(read->spoken && read->share_output && read->run_on && read->changes);

    // Null where "none" is allowed.
    auto nulls = core::json::read<PostMessage>(R"({"body":"b","options":null,"quote":null,"task_id":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->options || nulls->quote || nulls->task_id);
}

TEST(RequestBodies, TurnOptionsAsObjectOrArray) {
    struct Case {
        const char* in;
        std::optional<TurnOptions> want;
        const char* written;
    } cases[] = {
        {R"({"fast":true})", TurnOptions{std::nullopt, std::nullopt, true}, R"({"fast":true})"},
        {R"({"model":"m","effort":"high"})", TurnOptions{"m", "high", false}, R"({"model":"m","effort":"high","fast":false})"},
        {R"(["m",null])", TurnOptions{"m", std::nullopt, false}, R"({"model":"m","fast":false})"},
        {R"([null,"low",true])", TurnOptions{std::nullopt, "low", true}, R"({"effort":"low","fast":true})"},
        {R"(["m"])", std::nullopt, ""},
        {R"(["m",null,false,1])", std::nullopt, ""},
        {R"({"fast":null})", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = core::json::read<TurnOptions>(c.in);
        EXPECT_EQ(r.has_value(), c.want.has_value());
        if (r && c.want) {
            EXPECT_EQ(*r, *c.want);
            EXPECT_EQ(core::json::to_text(*r), c.written);
        }
    }
}

TEST(RequestBodies, RefusalsNameWhatWasExpected) {
    struct Case {
        const char* in;
        const char* message;
    } cases[] = {
        {"{}", "$: missing field \"body\" at line 1, column 1"},
        {R"({"body":null})", "$.body: expected a string, found null at line 1, column 9"},
        {R"({"body":"a","body":"b"})", "$.body: duplicate field `body` at line 1, column 13"},
        {R"({"body":"a","attachments":null})", "$.attachments: expected an array, found null at line 1, column 27"},
        {R"({"body":"a","task_id":"nope"})", "$.task_id: expected a UUID, found a string that is not one at line 1, column 23"},
        {R"({"body":"a","spoken":1})", "$.spoken: expected a boolean, found an integer at line 1, column 22"},
        {R"({"body":"a","options":"fast"})",
         "$.options: expected an object or an array, found a string at line 1, column 23"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = core::json::read<PostMessage>(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }

    for (const char* mode : {R"({"mode":"step"})", R"({"mode":"withdraw"})", "{}", R"({"mode":"anything"})"})
        EXPECT_TRUE(core::json::read<StopRun>(mode)) << mode;
    EXPECT_EQ(core::json::read<StopRun>(R"({"mode":"step"})")->mode, "step");
    EXPECT_FALSE(core::json::read<StopRun>(R"({"mode":3})"));
}

// The routes as mounted answer bodies that do not read with the framework's texts.
TEST(RequestBodies, TheMountedRoutesAnswerWithThePathOfTheFailingValue) {
    nubo::testing::ScopedEnv secret{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    nubo::testing::ScopedEnv normal{"AUTH_DISABLED", std::nullopt};
    nubo::testing::TestWorld world;
    auto org = world.make.org();
    auto owner = world.make.person();
    world.make.member(org, owner, "owner");
    auto agent = core::to_string(world.make.agent({.owner = owner, .org = org}));

    const std::string lease = std::string("/api/runner/leases/") + kId;
    struct Case {
        std::string target;
        std::string body;
        int status;
        std::string text;
    } cases[] = {
        {lease + "/complete", R"({"output":"","exit_code":0,"workspace_key":"w","usage":{"output_tokens":"1"}})", 422,
         "Failed to deserialize the JSON body into the target type: usage.output_tokens: expected an integer, found a "
         "string at line 1, column 73"},
        {lease + "/complete", R"({"output":"","workspace_key":"w"})", 422,
         "Failed to deserialize the JSON body into the target type: missing field \"exit_code\" at line 1, column 1"},
        {lease + "/complete", R"({"output":"",)", 400,
         "Failed to parse the request body as JSON: unexpected end of text, expected a member name in double quotes "
         "at line 1, column 14"},
        {lease + "/events", R"({"events":[{"kind":"a","text":""},{"kind":"b","text":""},{"kind":"c","text":""},{"text":""}]})",
         422, "Failed to deserialize the JSON body into the target type: events[3]: missing field \"kind\" at line 1, column 81"},
        {std::string("/api/runner/") + kId + "/disk", R"({"free_bytes":1,"freed_bytes":1,"removed":0})", 422,
         "Failed to deserialize the JSON body into the target type: missing field \"still_low\" at line 1, column 1"},
        {"/api/world/agents/" + agent + "/messages", R"({"body":"a","body":"b"})", 422,
         "Failed to deserialize the JSON body into the target type: body: duplicate field `body` at line 1, column 13"},
        {"/api/world/agents/" + agent + "/messages", R"({"body":"a","options":["m",null]})", 201, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.body);
        auto r = nubo::testing::send(world.router, "POST", c.target,
                                     {{"content-type", "application/json"},
                                      {"cookie", nubo::testing::session_cookie(owner)}},
                                     c.body);
        EXPECT_EQ(r.status, c.status);
        if (!c.text.empty()) {
            EXPECT_EQ(r.body, c.text);
        }
    }
}

}  // namespace
