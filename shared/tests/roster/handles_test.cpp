// Handles: the stored form of a requested handle, telling a taken handle from other failures,
// and renaming an agent with its former handle kept as an alias.
#include "shared/src/roster/handles.hpp"

#include "core/db/session.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::roster {
namespace {

using testing::record_test::ok;

TEST(Handles, NormalizingTrimsLowersAndKeepsTheRule) {
    const std::string kelvin = "\u212A";
    struct Case {
        std::string requested;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"  Code-Bot ", "code-bot"},
        {kelvin + "bot", "kbot"},
        {"\u3000bot-2\u2003", "bot-2"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-bot", std::nullopt},
        {"bot-", std::nullopt},
        {"code--bot", std::nullopt},
        {"code_bot", std::nullopt},
        {"code bot", std::nullopt},
        {"cod\u00e9", std::nullopt},
        {"\u0130x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(normalize_handle(c.requested), c.stored);
    }
}

class Renames : public testing::record_test::RecordTest {
protected:
    Uuid named(const std::string& slug) { return make_.agent({.slug = slug}); }
    std::string handle_of(const Uuid& id) {
        return scalar<std::string>("SELECT slug FROM agent_profiles WHERE id = $1", id);
    }
    std::vector<std::string> aliases_of(const Uuid& id) {
        auto rows = ok(db_.query("SELECT slug FROM agent_slug_aliases WHERE agent_id = $1 ORDER BY slug", id));
        std::vector<std::string> out;
        for (auto row : rows) out.push_back(row.get<std::string>("slug"));
        return out;
    }
    RenameResult rename(const Uuid& id, std::string_view requested) {
        return rename_outcome(db_.transaction([&](core::db::Tx& tx) { return rename_handle_in(tx, id, requested); }));
    }
    std::string refusal(const Uuid& id, std::string_view requested) {
        auto r = rename(id, requested);
        return r ? "renamed" : r.error().text();
    }
};

TEST_F(Renames, HandlesWithOneKeyCollideAndTheCollisionIsRecognised) {
    named("code-bot");
    auto clash = db_.exec("INSERT INTO agent_profiles (slug, name, cli, model) VALUES ('codebot', 'x', 'codex', 'm')");
    ASSERT_FALSE(clash);
    EXPECT_TRUE(handle_collision(clash.error())) << clash.error().what();
    auto exact = db_.exec("INSERT INTO agent_profiles (slug, name, cli, model) VALUES ('code-bot', 'x', 'codex', 'm')");
    ASSERT_FALSE(exact);
    EXPECT_TRUE(handle_collision(exact.error())) << exact.error().what();
    auto other = db_.exec("INSERT INTO orgs (slug, name) VALUES ('nubo', 'again')");
    ASSERT_FALSE(other);
    EXPECT_FALSE(handle_collision(other.error())) << "another unique violation";

    EXPECT_TRUE(ok(slug_taken_in(db_, "Code-Bot")));
    EXPECT_FALSE(ok(slug_taken_in(db_, "code-bots")));
}

TEST_F(Renames, TakenReservedAndInvalidHandlesAreRefusedInTheirWords) {
    auto agent = named("scout");
    named("other-bot");
    testing::record_test::RecordTest::user("Sam Lee");
    testing::record_test::RecordTest::user("Ann", "sam.lee2@example.test");
    EXPECT_EQ(refusal(agent, "every-one"), "@every-one is taken");
    EXPECT_EQ(refusal(agent, "Other_Bot"), "handles use lowercase letters, digits and dashes");
    EXPECT_EQ(refusal(agent, "OtherBot"), "@otherbot is taken");
    EXPECT_EQ(refusal(agent, "sam-lee"), "@sam-lee is taken");
    EXPECT_EQ(refusal(agent, "sam-lee-2"), "@sam-lee-2 is taken");
    EXPECT_EQ(refusal(core::new_uuid(), "ranger"), "agent not found");
    EXPECT_EQ(handle_of(agent), "scout");
    EXPECT_TRUE(aliases_of(agent).empty());
}

TEST_F(Renames, FormerHandlesStayWithTheirAgent) {
    auto agent = named("a-bot");
    EXPECT_EQ(rename(agent, "A-Bot"), RenameResult(Renamed{})) << "the same handle writes nothing";
    EXPECT_EQ(rename(agent, "b-bot"), RenameResult(std::pair<std::string, std::string>("a-bot", "b-bot")));
    EXPECT_TRUE(ok(slug_taken_in(db_, "abot"))) << "the former handle stays reserved";
    EXPECT_EQ(rename(named("x-bot"), "a-bot").error().text(), "@a-bot is taken");
    ASSERT_TRUE(rename(agent, "a-bot"));
    EXPECT_EQ(handle_of(agent), "a-bot");
    EXPECT_EQ(aliases_of(agent), std::vector<std::string>{"b-bot"});
    ASSERT_TRUE(rename(agent, "abot")) << "the same key, the same agent";
    EXPECT_EQ(aliases_of(agent), (std::vector<std::string>{"a-bot", "b-bot"}));
}

TEST(Handles, AStoreFailureShowsAFixedSentenceAndKeepsItsCause) {
    RenameHandleError e(Error::sql("relation \"agent_profiles\" does not exist", "42P01"));
    EXPECT_EQ(e.kind(), RenameHandleError::Kind::other);
    EXPECT_EQ(e.text().find("agent_profiles"), std::string::npos);
    ASSERT_TRUE(e.cause());
    EXPECT_EQ(e.cause()->sqlstate(), "42P01");
}

}  // namespace
}  // namespace nubo::roster
