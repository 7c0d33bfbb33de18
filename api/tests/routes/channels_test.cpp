// The channel routes through the router as the server mounts it: creating and opening channels,
// who sees which, posting (and what a failed announcement leaves), pages, threads, deletes and
// edits, and direct messages.
#include "api/tests/support/person_routes.hpp"
#include "core/tests/support/failing_inserts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;

namespace {

class ChannelRoutes : public nubo::testing::PersonRoutes<ChannelRoutes> {
protected:
    static std::string create(const std::string& name) {
        auto r = call(ann_, "POST", "/world/channels", json{{"name", name}}.dump());
        return ok_json(r)["id"].get<std::string>();
    }
    static std::string messages_of(const std::string& channel) { return "/world/channels/" + channel + "/messages"; }
    static json post(const Uuid& user, const std::string& channel, json body, int status = 201) {
        return ok_json(call(user, "POST", messages_of(channel), body.dump()), status);
    }
};

TEST_F(ChannelRoutes, CreatingNormalisesTheNameAndAClashIsAConflict) {
    auto made = ok_json(call(ann_, "POST", "/world/channels", R"({"name":"  #General Chat ","topic":"  "})"));
    EXPECT_EQ(made["name"], "general-chat");
    EXPECT_EQ(made["topic"], nullptr);
    EXPECT_EQ(made["org_id"], core::to_string(acme_));
    ASSERT_EQ(made["members"].size(), 1u);
    EXPECT_EQ(made["members"][0]["member_id"], core::to_string(ann_));

    struct Case {
        std::string body;
        int status;
        std::string content_type = "application/json";
    };
    const Case cases[] = {
        {R"({"name":"GENERAL-chat"})", 409},
        {R"({"name":"###"})", 409},
        {R"({"name":"x","users":[")" + core::to_string(core::new_uuid()) + R"("]})", 400},
        {R"({"topic":"t"})", 422},
        {R"({"name":"a","name":"b"})", 422},
        {R"({"name":"plain"})", 415, "text/plain"},
        {R"({"name":)", 400},
    };
    for (const auto& c : cases) EXPECT_EQ(call(ann_, "POST", "/world/channels", c.body, c.content_type).status, c.status) << c.body;
}

TEST_F(ChannelRoutes, DirectMessagesAreTheirPeoplesOnlyAndOpenOnce) {
    auto dm = ok_json(call(ann_, "POST", "/world/dms", json{{"user_id", core::to_string(bob_)}}.dump()));
    auto again = ok_json(call(bob_, "POST", "/world/dms", json{{"user_id", core::to_string(ann_)}}.dump()));
    EXPECT_EQ(dm["id"], again["id"]);
    EXPECT_EQ(dm["kind"], "dm");
    EXPECT_EQ(dm["members"].size(), 2u);
    auto id = dm["id"].get<std::string>();

    EXPECT_EQ(call(boss_, "GET", "/world/channels/" + id).status, 404) << "an admin does not see others' dms";
    EXPECT_EQ(call(boss_, "GET", messages_of(id)).status, 404);
    for (const auto& c : ok_json(call(boss_, "GET", "/world/channels"))) EXPECT_NE(c["id"], id);
    auto listed = ok_json(call(ann_, "GET", "/world/channels"));
    auto it = std::find_if(listed.begin(), listed.end(), [&](const json& c) { return c["id"] == id; });
    ASSERT_NE(it, listed.end());
    EXPECT_EQ((*it)["peers"], "Bob");

    auto stranger = world_->make.person({.name = "Sam", .email = std::nullopt});
    EXPECT_EQ(call(ann_, "POST", "/world/dms", json{{"user_id", core::to_string(stranger)}}.dump()).status, 404);
}

TEST_F(ChannelRoutes, AFailedAnnouncementStoresNothingAndARetryPostsOnce) {
    auto channel = create("announce");
    {
        nubo::testing::FailingInserts refuse(world_->conn, "world_events", "NEW.type = 'channel.message'");
        EXPECT_EQ(call(ann_, "POST", messages_of(channel), R"({"body":"hello"})").status, 500);
        EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM channel_messages WHERE channel_id = $1::uuid", channel), 0);
    }
    post(ann_, channel, {{"body", "hello"}});
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM channel_messages WHERE channel_id = $1::uuid", channel), 1);
}

TEST_F(ChannelRoutes, PagesHoldTheNewestTwoHundredTopLevelMessages) {
    auto channel = create("busy");
    world_->conn.exec("INSERT INTO channel_messages (channel_id, author_kind, author_user_id, body)"
                      " SELECT $1::uuid, 'user', $2, 'm' || g FROM generate_series(1, 250) g",
                      channel, bob_);
    auto newest = ok_json(call(ann_, "GET", messages_of(channel)));
    ASSERT_EQ(newest.size(), 200u);
    EXPECT_LT(newest.front()["id"].get<std::int64_t>(), newest.back()["id"].get<std::int64_t>());
    EXPECT_EQ(newest.back()["body"], "m250");
    auto rest = ok_json(call(ann_, "GET", messages_of(channel) + "?before=" + std::to_string(newest.front()["id"].get<std::int64_t>())));
    ASSERT_EQ(rest.size(), 50u);
    EXPECT_EQ(rest.front()["body"], "m1");
    EXPECT_EQ(call(ann_, "GET", messages_of(channel) + "?after=x").status, 400);

    auto list = ok_json(call(ann_, "GET", "/world/channels"));
    auto it = std::find_if(list.begin(), list.end(), [&](const json& c) { return c["id"] == channel; });
    EXPECT_EQ((*it)["unread"], 250) << "other people's roots count as unread";
}

TEST_F(ChannelRoutes, PostingRepliesDeletingAndEditing) {
    auto channel = create("threads");
    json nine = json::array();
    for (int i = 0; i < 9; ++i) nine.push_back(core::to_string(core::new_uuid()));
    post(ann_, channel, {{"body", "hi"}, {"attachments", nine}}, 400);
    post(ann_, channel, {{"body", "   "}}, 400);
    post(ann_, channel, {{"body", "hi"}, {"reply_to", 999999999}}, 400);

    auto root = post(ann_, channel, {{"body", "root"}, {"spoken", true}});
    EXPECT_EQ(root["meta"]["spoken"], true);
    EXPECT_EQ(root["meta"]["links"], json::array());
    auto root_id = root["id"].get<std::int64_t>();
    auto read_mark = [&] {
        return value<std::int64_t>("SELECT last_read_id FROM channel_reads WHERE user_id = $1 AND channel_id = $2::uuid",
                                   ann_, channel);
    };
    EXPECT_EQ(read_mark(), root_id);
    auto reply = post(bob_, channel, {{"body", "reply"}, {"reply_to", root_id}});
    auto nested = post(ann_, channel, {{"body", "nested"}, {"reply_to", reply["id"]}});
    EXPECT_EQ(nested["reply_to"], root_id) << "a reply to a reply is stored under the root";
    EXPECT_EQ(read_mark(), root_id) << "replies mark nothing read";
    auto thread = ok_json(call(ann_, "GET", messages_of(channel) + "/" + std::to_string(nested["id"].get<std::int64_t>()) + "/replies"));
    ASSERT_EQ(thread.size(), 3u);
    EXPECT_EQ(thread[0]["id"], root_id);
    EXPECT_EQ(thread[0]["reply_count"], 2);

    auto one = [&](const json& m) { return messages_of(channel) + "/" + std::to_string(m["id"].get<std::int64_t>()); };
    EXPECT_EQ(call(ann_, "PATCH", one(reply), R"({"body":"mine now"})").status, 404);
    EXPECT_EQ(value<std::string>("SELECT body FROM channel_messages WHERE id = $1", reply["id"].get<std::int64_t>()),
              "reply");
    auto edited = ok_json(call(bob_, "PATCH", one(reply), R"({"body":"  better  "})"));
    EXPECT_EQ(edited["body"], "better");
    EXPECT_NE(edited["edited_at"], nullptr);

    EXPECT_EQ(call(ann_, "DELETE", one(root)).status, 409) << "a root with replies stays";
    EXPECT_EQ(call(ann_, "DELETE", one(reply)).status, 404) << "not hers";
    EXPECT_EQ(call(ann_, "DELETE", one(nested)).status, 204);
    EXPECT_EQ(call(ann_, "DELETE", one(nested)).status, 404);
    EXPECT_EQ(value<std::int32_t>("SELECT reply_count FROM channel_messages WHERE id = $1", root_id), 1);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'channel.deleted'"), 1);
}

TEST_F(ChannelRoutes, MembersOfOpenChannels) {
    auto channel = create("members");
    auto members = "/world/channels/" + channel + "/members";
    auto mine = world_->make.agent({.owner = ann_, .org = acme_});
    auto bobs = world_->make.agent({.owner = bob_, .org = acme_});
    EXPECT_EQ(call(ann_, "POST", members, json{{"kind", "agent"}, {"id", core::to_string(mine)}}.dump()).status, 204);
    EXPECT_EQ(call(ann_, "POST", members, json{{"kind", "agent"}, {"id", core::to_string(bobs)}}.dump()).status, 403);
    EXPECT_EQ(call(boss_, "POST", members, json{{"kind", "agent"}, {"id", core::to_string(bobs)}}.dump()).status, 204);
    EXPECT_EQ(call(ann_, "POST", members, json{{"kind", "Agent"}, {"id", core::to_string(mine)}}.dump()).status, 400);
    EXPECT_EQ(call(ann_, "DELETE", members + "/agent/" + core::to_string(bobs)).status, 403);
    EXPECT_EQ(call(ann_, "DELETE", members + "/agent/" + core::to_string(mine)).status, 204);
    EXPECT_EQ(call(ann_, "DELETE", members + "/user/" + core::to_string(bob_)).status, 403);
    EXPECT_EQ(call(boss_, "DELETE", members + "/user/" + core::to_string(ann_)).status, 204);
    auto dm = ok_json(call(ann_, "POST", "/world/dms", json{{"user_id", core::to_string(boss_)}}.dump()));
    auto dm_members = "/world/channels/" + dm["id"].get<std::string>() + "/members";
    EXPECT_EQ(call(boss_, "POST", dm_members, json{{"kind", "user"}, {"id", core::to_string(bob_)}}.dump()).status, 400);
}

}  // namespace
