// Posting in a channel: what the stored message says and mentions, whom it wakes (a team's lead,
// "@here", agents' posts within their limits), the thread it joins, and the repliers a root shows.
#include "shared/src/channels/posting.hpp"

#include "core/tests/support/run.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/channels/messages.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::channels {
namespace {

using nlohmann::json;
using testing::record_test::ok;
using testing::record_test::RecordTest;

class Posting : public RecordTest {
protected:
    Uuid org_ = make_.org();
    Uuid author_ = member("Pat Author");
    Channel open_ = channel("general", "channel");

    Uuid member(const std::string& name, const std::string& role = "member") {
        auto id = make_.person({.name = name, .email = std::nullopt});
        make_.member(org_, id, role);
        return id;
    }
    Uuid public_agent(const std::string& name, std::optional<Uuid> owner = std::nullopt) {
        return make_.agent({.owner = owner.value_or(author_), .org = org_, .visibility = "public", .name = name,
                            .slug = std::nullopt});
    }
    Channel channel(const std::string& name, const std::string& kind) {
        auto id = scalar<Uuid>("INSERT INTO channels (name, kind, org_id) VALUES ($1, $2, $3) RETURNING id", name, kind,
                               org_);
        return *ok(get_channel_in(db_, id));
    }
    ChannelMessage post(const Channel& c, ChannelAuthor author, const std::string& text, json meta = nullptr,
                        std::optional<std::int64_t> reply_to = std::nullopt) {
        return ok(nubo::testing::run_task(post_channel_reply(store_, c, author, text, std::move(meta), reply_to)));
    }
    ChannelMessage post(const std::string& text, json meta = nullptr) {
        return post(open_, ChannelAuthor::person(author_), text, std::move(meta));
    }
    // The agents a post woke, in order.
    std::vector<Uuid> woken_by(std::int64_t message) {
        std::vector<Uuid> out;
        for (const auto& row : ok(db_.query("SELECT agent_id FROM agent_inbox WHERE kind = 'channel.mention'"
                                            " AND (payload->>'message_id')::bigint = $1 ORDER BY id",
                                            message)))
            out.push_back(row.get<Uuid>("agent_id"));
        return out;
    }
    std::int64_t bell(const Uuid& person) {
        return scalar<std::int64_t>("SELECT count(*) FROM world_notifications WHERE user_id = $1 AND kind = 'mention'",
                                    person);
    }
    // Agent-authored mentions already queued for the agent.
    void earlier_agent_mentions(const Uuid& agent, int n, const Channel& c) {
        for (int i = 0; i < n; ++i)
            exec("INSERT INTO agent_inbox (agent_id, kind, payload) VALUES ($1, 'channel.mention', $2)", agent,
                 json{{"author_kind", "agent"}, {"channel_id", core::to_string(c.id)}});
    }
};

TEST_F(Posting, DisplayNamesBecomeHandlesAndMentionedPeopleGetABellItem) {
    auto tess = member("Tess Quill");
    member("🙂");
    auto m = post("ask @Tess Quill now");
    EXPECT_EQ(m.body, "ask @tessquill now");
    EXPECT_EQ(m.mentions, (json{{"agents", json::array()}, {"users", {core::to_string(tess)}}}));
    EXPECT_EQ(bell(tess), 1);
    EXPECT_EQ(bell(author_), 0);

    auto dots = post("@...");
    EXPECT_EQ(dots.mentions["users"], json::array()) << "the empty token mentions nobody";
    auto self = post("note to @Pat");
    EXPECT_EQ(self.mentions["users"], json::array()) << "the author is never listed";
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'channel.message'"), 3);
}

TEST_F(Posting, RefusalsWriteNothing) {
    auto other = channel("other", "channel");
    auto elsewhere = post(other, ChannelAuthor::person(author_), "there");
    struct Case {
        std::string text;
        json meta;
        std::optional<std::int64_t> reply_to;
        std::string_view error;
    };
    const Case cases[] = {
        {"   ", nullptr, std::nullopt, kEmptyMessage},
        {"", json{{"attachments", json::array()}}, std::nullopt, kEmptyMessage},
        {"hi", nullptr, elsewhere.id, kNotInChannel},
    };
    for (const auto& c : cases) {
        auto r = nubo::testing::run_task(
            post_channel_reply(store_, open_, ChannelAuthor::person(author_), c.text, c.meta, c.reply_to));
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM channel_messages WHERE channel_id = $1", open_.id), 0);
    auto files = post("", json{{"attachments", json::array({json{{"id", "x"}}})}});
    EXPECT_EQ(files.body, "");
}

TEST_F(Posting, ATeamChannelWakesItsLeadOrWhomHereAddresses) {
    auto team = channel("crew", "team");
    auto lead = public_agent("Lead");
    auto ok_agent = public_agent("Busy Bee");
    auto paused = public_agent("Paused");
    auto away = public_agent("Away");
    auto broken = public_agent("Broken");
    exec("UPDATE agent_profiles SET paused_reason = 'owner' WHERE id = $1", paused);
    exec("UPDATE agent_profiles SET status = 'away' WHERE id = $1", away);
    exec("UPDATE agent_profiles SET status = 'error' WHERE id = $1", broken);
    exec("INSERT INTO agent_teams (owner_user_id, name, slug, lead_agent_id, channel_id) VALUES ($1, 'Crew', 'crew', $2, $3)",
         author_, lead, team.id);
    for (const auto& a : {lead, ok_agent, paused, away, broken}) ok(add_member_in(db_, team.id, "agent", a));

    auto plain = post(team, ChannelAuthor::person(author_), "status, anyone?");
    EXPECT_EQ(woken_by(plain.id), std::vector<Uuid>{lead});
    auto here = post(team, ChannelAuthor::person(author_), "@here standup");
    auto woken = woken_by(here.id);
    std::sort(woken.begin(), woken.end());
    auto expected = std::vector<Uuid>{lead, ok_agent};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(woken, expected);
    auto payload = scalar<json>("SELECT payload FROM agent_inbox WHERE agent_id = $1 ORDER BY id DESC LIMIT 1", lead);
    EXPECT_EQ(payload["broadcast"], "here");
    EXPECT_EQ(payload["team"], "Crew");
    EXPECT_NE(payload["transcript"].get<std::string>().find("] Pat Author: @here standup"), std::string::npos);
    auto all = post(team, ChannelAuthor::person(author_), "@channel release");
    EXPECT_EQ(woken_by(all.id).size(), 4u) << "@channel also wakes away and error agents, never paused ones";
}

TEST_F(Posting, AgentsWakeAgentsOnlyWithinLimits) {
    auto writer = public_agent("Writer");
    auto target = public_agent("Target");
    auto busy = public_agent("Busy");
    earlier_agent_mentions(target, 5, open_);
    earlier_agent_mentions(busy, 6, open_);
    auto m = post(open_, ChannelAuthor::agent(writer), "@target @busy @writer look");
    EXPECT_EQ(m.mentions["agents"].size(), 3u) << "all are addressed";
    EXPECT_EQ(woken_by(m.id), std::vector<Uuid>{target}) << "six recent agent mentions spare Busy; never itself";
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'channel.message'"
                                   " AND (payload->>'message_id')::bigint = $1",
                                   m.id),
              1);

    auto quiet = post(open_, ChannelAuthor::person(author_), "@target fyi", json{{"no_wake", true}});
    EXPECT_EQ(quiet.mentions["agents"], json::array({core::to_string(target)}));
    EXPECT_TRUE(woken_by(quiet.id).empty());
}

TEST_F(Posting, RepliesJoinTheRootAndItShowsTheFourNewestRepliers) {
    auto root = post("root");
    auto first = post(open_, ChannelAuthor::person(author_), "first", nullptr, root.id);
    EXPECT_EQ(first.reply_to, root.id);
    auto nested = post(open_, ChannelAuthor::person(author_), "to a reply", nullptr, first.id);
    EXPECT_EQ(nested.reply_to, root.id) << "a reply to a reply joins the root";

    std::vector<Uuid> repliers;
    for (int i = 0; i < 5; ++i) {
        repliers.push_back(member("Replier " + std::to_string(i)));
        post(open_, ChannelAuthor::person(repliers.back()), "reply " + std::to_string(i), nullptr, root.id);
    }
    auto thread = ok(channel_thread_in(db_, open_.id, root.id, 50));
    ASSERT_EQ(thread.front().id, root.id);
    EXPECT_EQ(thread.front().reply_count, 7);
    ASSERT_TRUE(thread.front().reply_authors);
    json expected = json::array();
    for (int i = 4; i >= 1; --i) expected.push_back(core::to_string(repliers[static_cast<std::size_t>(i)]));
    json got = json::array();
    for (const auto& a : *thread.front().reply_authors) got.push_back(a["user_id"]);
    EXPECT_EQ(got, expected) << "six repliers, the four newest first";
    EXPECT_EQ(thread.back().seen_by, json::array());
    EXPECT_FALSE(thread.back().reply_authors) << "a message without replies has none";
}

}  // namespace
}  // namespace nubo::channels
