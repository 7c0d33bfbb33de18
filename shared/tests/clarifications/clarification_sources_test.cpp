// The uploads a clarification's source carried, found again for the person who answers.
#include "shared/src/clarifications/clarification_sources.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo::clarifications {
namespace {

using nlohmann::json;

TEST(ClarificationSources, PrivateHandoffs) {
    auto id = core::to_string(core::new_uuid());
    json handoff = {{"request", "r"}, {"question", "q"}, {"answer", "a"}};
    EXPECT_EQ(private_clarification_handoff({{"clarification_continuation", id}, {"clarification_handoff", handoff}}),
              handoff);
    EXPECT_EQ(private_clarification_handoff({{"clarification_continuation", "x"}, {"clarification_handoff", handoff}}),
              std::nullopt);
    json partial = {{"request", "r"}, {"question", "q"}, {"answer", 1}};
    EXPECT_EQ(private_clarification_handoff({{"clarification_continuation", id}, {"clarification_handoff", partial}}),
              std::nullopt);
    EXPECT_EQ(private_clarification_handoff(json::array()), std::nullopt);
}

TEST(ClarificationSources, TakesTheCallersOwnUploadsUpToTheCap) {
    auto c = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make(c);
    auto org = make.org();
    auto caller = make.person(), someone = make.person();
    auto upload = [&](const Uuid& by, const std::string& name, const Uuid& in) {
        return c.query_scalar<Uuid>("INSERT INTO world_uploads (mime, name, size, bytes, uploaded_by, org_id) "
                                    "VALUES ('image/png', $1, 1, '\\x00', $2, $3) RETURNING id",
                                    name, by, in)
            .value();
    };
    std::vector<std::string> ids;
    json attachments = json::array();
    for (int i = 0; i < 10; ++i) {
        ids.push_back(core::to_string(upload(caller, "u" + std::to_string(i), org)));
        attachments.push_back({{"id", ids.back()}});
    }
    auto theirs = core::to_string(upload(someone, "theirs", org));
    auto elsewhere = core::to_string(upload(caller, "elsewhere", make.org()));

    auto names = [](const SourceUploads& u) {
        std::string out;
        for (const auto& a : u.attachments) out += a["name"].get<std::string>() + " ";
        return out;
    };

    json payload = {{"attachments", attachments}, {"body", "b"}};
    auto eight = source_uploads_in(c, payload, caller, org).value();
    EXPECT_EQ(names(eight), "u0 u1 u2 u3 u4 u5 u6 u7 ");
    EXPECT_EQ(eight.attachments[0], (json{{"id", ids[0]}, {"mime", "image/png"}, {"name", "u0"},
                                          {"url", "/api/world/uploads/" + ids[0]}}));

    payload["clarification_continuation"] = core::to_string(core::new_uuid());
    payload["clarification_handoff"] = {{"request", "r"}, {"question", "q"}, {"answer", "a"}};
    EXPECT_EQ(names(source_uploads_in(c, payload, caller, org).value()), "u0 u1 u2 u3 u4 u5 u6 u7 u8 u9 ");

    // Repeats count once; ids that are not the caller's uploads in this organisation give nothing, and
    // files follow the uploads that were found.
    json mixed = {{"attachments", json::array({{{"id", theirs}}, {{"id", ids[1]}}, {{"id", ids[1]}}, {{"id", "nope"}},
                                               "loose", {{"id", elsewhere}}, {{"id", ids[2]}}})},
                  {"files", json::array({{{"id", ids[2]}, {"text", "two"}}, {{"id", theirs}, {"text", "t"}},
                                         {{"id", ids[3]}}, {{"id", ids[1]}, {"text", "one"}}})}};
    auto found = source_uploads_in(c, mixed, caller, org).value();
    EXPECT_EQ(names(found), "u1 u2 ");
    EXPECT_EQ(found.files, (json::array({{{"id", ids[2]}, {"text", "two"}}, {{"id", ids[1]}, {"text", "one"}}})));
    EXPECT_TRUE(source_uploads_in(c, mixed, caller, std::nullopt).value().attachments.empty());
    EXPECT_TRUE(source_uploads_in(c, json{{"body", "no uploads"}}, caller, org).value().files.empty());
}

TEST(ClarificationSources, TheRequestIsFoundOnlyWhereTheCallerMadeIt) {
    auto c = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make(c);
    auto org = make.org();
    auto caller = make.person(), someone = make.person();
    make.member(org, caller, "member");
    auto agent = make.agent({.owner = caller, .org = org});
    auto quest = c.query_scalar<Uuid>("INSERT INTO agent_tasks (user_id, title, assigned_agent_id, status)"
                                      " VALUES ($1, 'q', $2, 'in_progress') RETURNING id",
                                      caller, agent)
                     .value();
    // An inbox item as a posted message leaves it, by `actor`, about `about`.
    auto item = [&](const Uuid& actor, const std::optional<Uuid>& about) {
        events::NewEvent event("message.created");
        event.agent_id = agent;
        event.actor_user_id = actor;
        event.payload = {{"message_id", "m1"},
                         {"body", "fix the login"},
                         {"reply_to", nullptr},
                         {"thread", ""},
                         {"links", json::array()},
                         {"task_id", about ? json(core::to_string(*about)) : json(nullptr)}};
        auto seq = events::emit_in(c, event, events::InboxRequest{agent, "message"}).value();
        return c.query_scalar<std::int64_t>("SELECT id FROM agent_inbox WHERE event_seq = $1", seq).value();
    };
    auto own = item(caller, std::nullopt), about_quest = item(caller, quest), theirs = item(someone, std::nullopt);
    auto found = [&](const json& request, const std::optional<Uuid>& in_quest = std::nullopt) {
        return clarification_source_resources_in(c, agent, caller, request, org, in_quest).value();
    };

    auto resources = found({{"source_inbox_id", own}, {"message_id", "m1"}});
    EXPECT_EQ(resources, (json{{"body", "fix the login"},
                               {"attachments", json::array()},
                               {"files", json::array()},
                               {"links", json::array()},
                               {"quote", nullptr},
                               {"reply_to", nullptr},
                               {"thread", ""},
                               {"clarification_handoff", nullptr},
                               {"clarification_channel", nullptr}}));
    EXPECT_EQ(found({{"source_inbox_id", about_quest}}, quest)["body"], "fix the login");

    struct Case {
        const char* name;
        json request;
        std::optional<Uuid> quest{};
    };
    const std::vector<Case> nothing = {
        {"another person's request", {{"source_inbox_id", theirs}}},
        {"another quest's request", {{"source_inbox_id", about_quest}}},
        {"a request outside the quest", {{"source_inbox_id", own}}, quest},
        {"another message of the item", {{"source_inbox_id", own}, {"message_id", "m2"}}},
        {"a message id that is no text or number", {{"source_inbox_id", own}, {"message_id", true}}},
        {"a negative item", {{"source_inbox_id", -1}}},
        {"a channel without its item", {{"clarification_channel", {{"channel_id", core::to_string(org)}}}}},
        {"a message id that is no message", {{"message_id", "not-a-uuid"}}},
    };
    for (const auto& n : nothing) EXPECT_EQ(found(n.request, n.quest), json::object()) << n.name;
}

}  // namespace
}  // namespace nubo::clarifications
