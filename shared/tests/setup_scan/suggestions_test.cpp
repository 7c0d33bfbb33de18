// A scan's suggestions as stored with their card, the items picked on it, and what the agent
// says once the picked items are created.
#include "shared/src/setup_scan/suggestions.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

namespace nubo::setup_scan {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

TEST(Suggestions, MissingMembersTakeTheirDefaultsAndEveryMemberIsWritten) {
    auto read = core::json::read<Suggestions>(R"({"team":[{"seat":"coder-1","cli":null}],
        "skills":[{"name":"deploy","body":"1. Build"}],"rules":[{"text":"Be brief"}],
        "mcp_servers":[{"name":"linear","definition":null}],"notes":[{"text":"Go"}],"other":1})");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->skills[0].agent, "main");
    EXPECT_EQ(read->notes[0].agent, "main");
    EXPECT_EQ(read->rules[0].scope, "work");
    EXPECT_EQ(core::json::to_text(*read),
              R"({"summary":"","team":[{"id":"","seat":"coder-1","cli":null,"model":null,"repos":[],"reason":""}],)"
              R"("skills":[{"id":"","name":"deploy","description":"","body":"1. Build","agent":"main","reason":""}],)"
              R"("rules":[{"id":"","scope":"work","text":"Be brief","source":"","reason":""}],)"
              R"("mcp_servers":[{"id":"","name":"linear","definition":null,"source":"","reason":""}],"repos":[],)"
              R"("notes":[{"id":"","agent":"main","text":"Go","reason":""}]})");
    EXPECT_EQ(core::json::read<Suggestions>(core::json::to_text(*read)).value(), *read);

    // A present member keeps its value, the empty text too; null is no text and a list must be one.
    EXPECT_EQ(core::json::read<Suggestions>(R"({"notes":[{"text":"a","agent":""}]})")->notes[0].agent, "");
    for (const char* bad : {R"({"summary":null})", R"({"rules":[{"text":"a","scope":null}]})", R"({"team":{}})",
                            R"({"repos":[{"reason":"no repo"}]})", R"({"mcp_servers":[{"name":"x"}]})"})
        EXPECT_FALSE(core::json::read<Suggestions>(bad)) << bad;
}

TEST(Suggestions, PicksAndWhatTheyChoose) {
    EXPECT_EQ(picked_ids("- pick.t1: true\n- pick.s2: false\n- pick.p1: yes\npick.r1: true\n- pick.pick.p2: true"),
              (Ids{"t1", "p2"}));
    EXPECT_TRUE(picked_ids("Create what I picked").empty());

    Suggestions s;
    s.team = {Seat{.id = "t1", .seat = "coder-1"}, Seat{.id = "t2", .seat = "reviewer"}};
    s.repos = {Repo{.id = "p1", .repo = "a/b"}, Repo{.id = "p2", .repo = "c/d"}};
    auto seats = picked_seats(s, {"t2", "p1", "t2", "x"});
    ASSERT_EQ(seats.size(), 1u);
    EXPECT_EQ(seats[0].seat, "reviewer");
    auto repos = picked_repos(s, {"p2", "p1"});
    ASSERT_EQ(repos.size(), 2u);
    EXPECT_EQ(repos[0].repo, "a/b");
}

TEST(Suggestions, TheAppliedMessage) {
    const std::string closing = "Everything can be changed or removed later in Kit, Rules and Residents.";
    EXPECT_EQ(Applied{}.message(),
              "Nothing was picked, so I created nothing. Ask me to look at your setup again any time.");
    EXPECT_EQ((Applied{.problems = {"The team was not created: no."}}).message(),
              "The team was not created: no.\n" + closing);
    EXPECT_EQ((Applied{.done = {"a", "b"}}).message(), "Done. I created a and b.\n" + closing);
    EXPECT_EQ((Applied{.done = {"a", "b", "c"}, .problems = {"P."}}).message(),
              "Done. I created a, b and c.\nP.\n" + closing);
}

}  // namespace
}  // namespace nubo::setup_scan
