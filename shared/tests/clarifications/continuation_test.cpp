// The readers of clarification requests, channel routes and continuation items: what counts as
// present, when a continuation still matches its quest, and the brief it hands the next run.
#include "shared/src/clarifications/continuation.hpp"

#include <gtest/gtest.h>

namespace nubo::clarifications {
namespace {

using nlohmann::json;

const std::string kChannel = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string kCard = "11111111-2222-4333-8444-555555555555";
const std::string kQuest = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

TEST(ClarificationReaders, NumbersAndRoutes) {
    EXPECT_EQ(main_clarification_source({{"source_inbox_id", 42}}), 42);
    for (auto bad : {json(1.5), json(9223372036854775808ULL), json("42"), json(nullptr)})
        EXPECT_EQ(main_clarification_source({{"source_inbox_id", bad}}), std::nullopt) << bad;
    EXPECT_EQ(main_clarification_source({{"source_inbox_id", 9223372036854775807LL}}), 9223372036854775807LL);
    EXPECT_FALSE(main_clarification_resumes({{"resume", "true"}}));
    EXPECT_TRUE(main_clarification_resumes({{"resume", true}}));
    EXPECT_EQ(main_clarification_context_task({{"context_task_id", kQuest}}), core::parse_uuid(kQuest));

    auto id = *core::parse_uuid(kChannel);
    EXPECT_EQ(clarification_channel_route({{"channel_id", kChannel}, {"message_id", 7}, {"root_id", 3}}),
              (ChannelRoute{id, 7, 3}));
    for (auto root : {json(0), json(-3), json(nullptr)})
        EXPECT_EQ(clarification_channel_route({{"channel_id", kChannel}, {"message_id", 7}, {"root_id", root}}),
                  std::nullopt);
    EXPECT_EQ(clarification_channel_from_mention({{"channel_id", kChannel}, {"message_id", 7}}),
              (ChannelRoute{id, 7, 7}));
    EXPECT_EQ(clarification_channel_from_mention({{"channel_id", kChannel}, {"message_id", 7}, {"reply_to", 2}}),
              (ChannelRoute{id, 7, 2}));
    EXPECT_EQ(clarification_channel_from_mention({{"channel_id", kChannel}, {"message_id", 7}, {"reply_to", 0}}),
              std::nullopt);
    EXPECT_EQ(clarification_channel_handoff({{"clarification_channel", {{"channel_id", kChannel}, {"root_id", 0}}}}),
              std::nullopt);
    EXPECT_EQ(*clarification_channel_handoff({{"clarification_channel", {{"channel_id", kChannel}, {"root_id", 9}}}}),
              "\n\n[private channel handoff]\nThe accepted answer and files are private. Put any outward update in "
              "the original channel with post_to_channel (channel: " +
                  kChannel + ", thread: msg:ch9) without quoting private details.");
}

TEST(ClarificationReaders, QuestStillTakesTheAnswer) {
    auto agent = core::new_uuid();
    auto other = core::new_uuid();
    struct Case {
        std::string status;
        std::optional<Uuid> assigned;
        bool resume;
        bool open;
    };
    for (const auto& c : std::vector<Case>{{"todo", agent, false, true},
                                           {"in_progress", agent, false, true},
                                           {"failed", agent, false, false},
                                           {"failed", agent, true, true},
                                           {"review", agent, true, true},
                                           {"cancelled", agent, true, false},
                                           {"planning", other, true, false},
                                           {"planning", std::nullopt, false, false}})
        EXPECT_EQ(main_clarification_open(c.status, c.assigned, agent, c.resume), c.open) << c.status;
}

inbox::InboxItem bound(const Uuid& agent, json extra = json::object()) {
    json payload = {{"task_id", kQuest},
                    {"clarification_continuation", kCard},
                    {"clarification_status", "planning"},
                    {"resume", true}};
    payload.update(extra);
    return inbox::InboxItem{1, agent, "task.assigned", std::nullopt, payload, "processing", 0, {}};
}

inbox::InboxItem unbound(const Uuid& agent, json handoff) {
    json payload = {{"from_owner", true}, {"clarification_continuation", kCard}, {"clarification_handoff", handoff}};
    return inbox::InboxItem{2, agent, "message", std::nullopt, payload, "pending", 0, {}};
}

TEST(ClarificationReaders, ContinuationMetaAndMatching) {
    auto agent = core::new_uuid();
    auto item = bound(agent);
    EXPECT_EQ(clarification_continuation_task(item), core::parse_uuid(kQuest));
    EXPECT_EQ(clarification_continuation_meta(bound(agent, {{"resume", false}}).payload), std::nullopt);
    EXPECT_FALSE(clarification_continuation_meta(bound(agent, {{"clarification_resume", "true"}}).payload)->resume);

    CandidateRow same{agent, "task.assigned", "pending", item.payload};
    EXPECT_TRUE(clarification_continuation_matches(item, "planning", agent, same));
    EXPECT_FALSE(clarification_continuation_matches(item, "in_progress", agent, same)) << "the quest moved on";
    EXPECT_FALSE(clarification_continuation_matches(item, "planning", core::new_uuid(), same));
    auto done = same;
    done.status = "done";
    EXPECT_FALSE(clarification_continuation_matches(item, "planning", agent, done));
    auto other_card = same;
    other_card.payload["clarification_continuation"] = kQuest;
    EXPECT_FALSE(clarification_continuation_matches(item, "planning", agent, other_card));

    json handoff = {{"request", "r"}, {"question", "q"}, {"answer", "a"}};
    auto hand = unbound(agent, handoff);
    EXPECT_TRUE(clarification_continuation_unbound(hand));
    EXPECT_FALSE(clarification_continuation_unbound(unbound(agent, {{"question", "q"}, {"answer", "a"}})))
        << "an unbound hand-off needs the original request";
    CandidateRow row{agent, "message", "processing", hand.payload};
    EXPECT_TRUE(clarification_continuation_unbound_matches(hand, row));
    auto changed = row;
    changed.payload["clarification_handoff"]["answer"] = "b";
    EXPECT_FALSE(clarification_continuation_unbound_matches(hand, changed));
    auto bound_now = row;
    bound_now.payload["task_id"] = kQuest;
    EXPECT_FALSE(clarification_continuation_unbound_matches(hand, bound_now));
}

TEST(ClarificationReaders, Briefs) {
    auto agent = core::new_uuid();
    EXPECT_EQ(clarification_continuation_brief(bound(agent, {{"brief", "  Use Postgres.  "}})), "Use Postgres.");
    EXPECT_EQ(clarification_continuation_brief(bound(agent, {{"brief", "   "}})), std::nullopt);
    EXPECT_EQ(clarification_continuation_brief(bound(agent)), std::nullopt);
    EXPECT_EQ(clarification_continuation_brief(
                  bound(agent, {{"clarification_handoff", {{"question", "Which db?"}, {"answer", "Postgres"}}}})),
              "Question:\nWhich db?\n\nTheir answer:\nPostgres");
    auto hand = unbound(agent, {{"request", "Build it"}, {"question", "Which db?"}, {"answer", "Postgres"}});
    hand.payload["clarification_channel"] = {{"channel_id", kChannel}, {"message_id", 5}, {"root_id", 4}};
    auto brief = clarification_continuation_brief(hand);
    ASSERT_TRUE(brief);
    EXPECT_TRUE(brief->starts_with("Original request:\nBuild it\n\nQuestion:\nWhich db?\n\nTheir answer:\nPostgres"));
    EXPECT_TRUE(brief->ends_with("thread: msg:ch4) without quoting private details.")) << *brief;
}

}  // namespace
}  // namespace nubo::clarifications
