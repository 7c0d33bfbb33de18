// The three failure answers of the world routes: a fault, a refusal with a code, and a store's
// refusal sentence, with their bodies and log lines.
#include "api/src/routes/world/replies.hpp"
#include "core/tests/support/log_capture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>

using namespace nubo;
using nubo::testing::LogCapture;

namespace {

struct Answer {
    int status;
    std::string body;
};

Answer answer(api::ApiError e) {
    auto r = std::move(e).into_response();
    return {r.status, r.body};
}

}  // namespace

TEST(WorldReplies, RejectNamesItsCodeAndSentence) {
    LogCapture log;
    auto plain = answer(routes::world::reject(404, "not_found"));
    EXPECT_EQ(plain.status, 404);
    EXPECT_EQ(nlohmann::json::parse(plain.body), nlohmann::json({{"error", "not_found"}, {"message", "not_found"}}));
    const std::string sentence = "A main agent cannot be archived. Make another agent main first";
    auto worded = answer(routes::world::reject(409, "main_agent", sentence));
    EXPECT_EQ(worded.status, 409);
    EXPECT_EQ(nlohmann::json::parse(worded.body), nlohmann::json({{"error", "main_agent"}, {"message", sentence}}));
    EXPECT_TRUE(log.records().empty());
}

TEST(WorldReplies, OnlyAStoresSentenceReachesThePerson) {
    struct Case {
        const char* what;
        Error error;
        int status;
        std::string body;
        const char* logged;
    };
    const Case cases[] = {
        {"a store's sentence", Error::refusal("this run has already been retried"), 409,
         R"({"error":"this run has already been retried"})", "review refused"},
        {"the outermost sentence of a wrapped one",
         Error::refusal("the run is archived").add_context("this run cannot be reviewed"), 409,
         R"({"error":"this run cannot be reviewed"})", "review refused"},
        {"a database error under a sentence",
         Error::sql("relation does not exist", "42P01").add_context("could not review"), 500, "",
         "world route failed"},
        {"a pool that timed out", Error("timed out waiting for a database connection"), 500, "",
         "world route failed"},
        {"a JSON failure", Error("expected a string, found an integer at line 1"), 500, "", "world route failed"},
        {"a full disk", Error::sql("could not extend file", "53100").add_context("saving"), 507, "",
         "world route failed"},
        {"a full disk told by the system", Error::os("writing the upload failed", ENOSPC), 507, "",
         "world route failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log("nubo_api::routes::world");
        auto a = answer(routes::world::refusal(c.error, "review"));
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, c.logged);
        EXPECT_EQ(records[0].level, c.status == 409 ? core::log::Level::warn : core::log::Level::error);
        EXPECT_EQ(records[0].fields["error"], c.error.what());
    }
}
