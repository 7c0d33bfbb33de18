// What a run was asked, stored and read back whatever its stored shape.
#include "shared/src/run_request/run_request.hpp"

#include <gtest/gtest.h>

namespace nubo::run_request {
namespace {

using nlohmann::json;

TEST(RunRequest, StoredForms) {
    EXPECT_EQ(RunRequest::task("  Fix the login page  ", std::nullopt).value(), (json{{"text", "Fix the login page"}}));
    EXPECT_EQ(RunRequest::asked("   ", "why?").value(), (json{{"text", "why?"}}));
    EXPECT_EQ(RunRequest::fix("").value(), (json{{"from", "Reviewer"}}));
    EXPECT_EQ(RunRequest::review(" tests ").value(), (json{{"focus", "tests"}}));
    EXPECT_EQ(RunRequest{}.value(), json::object());
    auto retried = RunRequest::task("t", "b");
    retried.retry = 2;
    EXPECT_EQ(retried.value(), (json{{"text", "t"}, {"brief", "b"}, {"retry", 2}}));
}

TEST(RunRequest, ReadsWhateverWasStored) {
    auto read = [](const char* text) { return RunRequest::from_value(json::parse(text)); };
    RunRequest full{"Ann", "t", "b", "f", "x", 3};
    EXPECT_EQ(RunRequest::from_value(full.value()), full);
    EXPECT_EQ(read(R"({"text":"x","retry":"2"})"), RunRequest{});
    EXPECT_EQ(read(R"({"text":"x","retry":2.5})"), RunRequest{});
    EXPECT_EQ(read(R"({"text":"x","retry":4294967296})"), RunRequest{});
    EXPECT_EQ(read(R"({"text":5})"), RunRequest{});
    EXPECT_EQ(read(R"({"text":null,"focus":"tests","other":1})").value(), (json{{"focus", "tests"}}));
    EXPECT_EQ(read(R"(["Reviewer","Look at this"])").value(), (json{{"from", "Reviewer"}, {"text", "Look at this"}}));
    EXPECT_EQ(read(R"([null,null,null,null,"f",7])").value(), (json{{"focus", "f"}, {"retry", 7}}));
    EXPECT_EQ(read(R"(["a","b","c","d","e",1,2])"), RunRequest{});
    EXPECT_EQ(read(R"("text")"), RunRequest{});
    EXPECT_EQ(RunRequest::from_value(std::nullopt), RunRequest{});
}

}  // namespace
}  // namespace nubo::run_request
