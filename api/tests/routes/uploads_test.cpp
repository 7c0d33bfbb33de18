// Uploads and the Slack embed through the router as the server mounts it: storing files, serving
// them whole, by range and to whom, the access cache, and the person's own recorded Slack messages.
#include "api/tests/support/person_routes.hpp"

#include "api/src/routes/world/uploads.hpp"
#include "core/time.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

using namespace nubo;
using nlohmann::json;

namespace {

class Uploads : public nubo::testing::PersonRoutes<Uploads> {
protected:
    static json put(const Uuid& user, std::string body, const std::string& type, const std::string& query = "") {
        return ok_json(call(user, "POST", "/world/uploads" + query, std::move(body), type), 201);
    }
    static nubo::testing::Sent get(const Uuid& user, const std::string& id, std::string range = {},
                                   std::string method = "GET") {
        std::vector<std::pair<std::string, std::string>> headers = {{"cookie", nubo::testing::session_cookie(user)}};
        if (!range.empty()) headers.emplace_back("range", std::move(range));
        return nubo::testing::send(world_->router, method, "/api/world/uploads/" + id, headers);
    }
    static std::string bytes(std::size_t n) {
        std::string out(n, '\0');
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 31 % 251);
        return out;
    }
};

TEST_F(Uploads, StoresAndServesWholeOrByRange) {
    EXPECT_EQ(call(ann_, "POST", "/world/uploads", bytes(10 * 1024 * 1024 + 1), "image/png").status, 413);
    EXPECT_EQ(call(ann_, "POST", "/world/uploads", "", "image/png").status, 413);

    auto big = bytes(5 * 1024 * 1024);
    auto stored = put(ann_, big, "Video/MP4; codecs=x", "?name=" + std::string(130, 'n'));
    auto id = stored["id"].get<std::string>();
    EXPECT_EQ(stored, (json{{"id", id}, {"mime", "video/mp4"}, {"name", std::string(120, 'n')},
                            {"url", "/api/world/uploads/" + id}}));

    auto first = get(ann_, id, "bytes=0-");
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.headers["content-range"], "bytes 0-2097151/5242880");
    EXPECT_EQ(first.body, big.substr(0, 2 * 1024 * 1024));
    EXPECT_EQ(first.headers["content-type"], "video/mp4");
    EXPECT_EQ(first.headers["content-disposition"], "inline");
    auto tail = get(ann_, id, "bytes=-10");
    EXPECT_EQ(tail.headers["content-range"], "bytes 5242870-5242879/5242880");
    EXPECT_EQ(tail.body, big.substr(big.size() - 10));
    auto head = get(ann_, id, {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.headers["content-length"], "5242880");

    auto small = put(ann_, bytes(1000), "text/plain")["id"].get<std::string>();
    auto past = get(ann_, small, "bytes=1000-");
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.headers["content-range"], "bytes */1000");
    EXPECT_TRUE(past.body.empty());
    auto whole = get(ann_, small);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes(1000));
}

TEST_F(Uploads, ScriptsAreDownloadsAndOthersSeeNothing) {
    auto svg = put(ann_, "<svg onload=alert(1)/>", "image/svg+xml")["id"].get<std::string>();
    auto served = get(ann_, svg);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(served.headers["content-disposition"], "attachment");
    EXPECT_EQ(served.headers["x-content-type-options"], "nosniff");

    auto other_org = world_->make.org();
    auto zed = world_->make.person({.name = "Zed", .email = "zed@else.test"});
    world_->make.member(other_org, zed, "owner");
    EXPECT_EQ(get(zed, svg).status, 404);
    EXPECT_EQ(get(bob_, svg).status, 404) << "nothing of Bob's uses it";
    EXPECT_EQ(get(ann_, core::to_string(core::new_uuid())).status, 404);
    EXPECT_EQ(get(ann_, "not-a-uuid").status, 400);

    // Attached to an open channel's message, it reaches every member.
    auto channel = value<Uuid>("INSERT INTO channels (name, org_id) VALUES ('pics', $1) RETURNING id", acme_);
    world_->exec("INSERT INTO channel_messages (channel_id, author_kind, author_user_id, body, meta) "
                 "VALUES ($1, 'user', $2, 'see', jsonb_build_object('attachments', jsonb_build_array("
                 "jsonb_build_object('id', $3::text))))",
                 channel, ann_, svg);
    EXPECT_EQ(get(bob_, svg).status, 200);
}

TEST(UploadAccessCache, KeepsGrantsAMinuteAndPrunesWhenFull) {
    routes::world::UploadAccessCache cache;
    auto now = core::now();
    routes::world::UploadAccessCache::Key key{core::new_uuid(), core::new_uuid(), false, core::new_uuid()};
    cache.put(key, {"image/png", 5, now}, now);
    EXPECT_TRUE(cache.find(key, now + std::chrono::seconds(59)));
    EXPECT_FALSE(cache.find(key, now + std::chrono::seconds(60)));
    auto other = key;
    other.admin = true;
    EXPECT_FALSE(cache.find(other, now)) << "an admin's grant is kept apart";

    for (std::size_t i = 0; i < routes::world::UploadAccessCache::kPruneAbove; ++i)
        cache.put({key.user, key.org, false, core::new_uuid()}, {"x", 1, now - std::chrono::minutes(2)}, now);
    EXPECT_EQ(cache.size(), routes::world::UploadAccessCache::kPruneAbove + 1);
    cache.put(other, {"x", 1, now}, now);
    EXPECT_EQ(cache.size(), 2u) << "stale entries go once the map is past its size";
}

TEST_F(Uploads, SlackEmbedShowsOnlyTheCallersOwnMessages) {
    auto link = "https://acme.slack.com/archives/C1/p123";
    auto record = [](const Uuid& owner, const std::string& permalink, std::optional<std::string> text) {
        json payload = {{"owner_user_id", core::to_string(owner)}, {"permalink", permalink}, {"author", "Dee"},
                        {"channel_name", "general"}, {"team", "acme"}, {"kind", "mention"}};
        if (text) payload["text"] = *text;
        world_->exec("INSERT INTO world_events (type, payload) VALUES ('slack.notification', $1)", payload);
    };
    record(ann_, std::string(link) + "/", std::string(1000, 'w'));
    record(bob_, "https://acme.slack.com/archives/C2/p9", "bob's");

    auto embed = ok_json(call(ann_, "GET", std::string("/world/embeds/slack?url=") + link + "%3Fx%3D1/"));
    EXPECT_EQ(embed["text"], std::string(400, 'w'));
    EXPECT_EQ(embed["author"], "Dee");
    EXPECT_EQ(call(ann_, "GET", "/world/embeds/slack?url=https://acme.slack.com/archives/C2/p9").status, 404);
    EXPECT_EQ(call(ann_, "GET", "/world/embeds/slack").status, 400);

    record(ann_, link, std::nullopt);
    EXPECT_TRUE(ok_json(call(ann_, "GET", std::string("/world/embeds/slack?url=") + link))["text"].is_null())
        << "the newest recording";
}

}  // namespace
