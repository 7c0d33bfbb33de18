// What a viewer receives of a quest card event.
#include "shared/src/event_scope/card_invalidation.hpp"

#include <gtest/gtest.h>

namespace nubo::event_scope {
namespace {

using events::Json;
using events::WorldEvent;

const Uuid kViewer = core::new_uuid();

WorldEvent card(std::string type, std::optional<Json> scope) {
    WorldEvent e;
    e.seq = 7;
    e.type = std::move(type);
    e.agent_id = core::new_uuid();
    e.session_id = core::new_uuid();
    e.task_id = core::new_uuid();
    e.actor_user_id = core::new_uuid();
    e.payload = {{"task_id", "q1"}, {"title", "secret plans"}};
    e.quest_scope = std::move(scope);
    return e;
}

TEST(CardInvalidation, ChangedCardsLoseTheirAgentAndActor) {
    auto changed = card_invalidation_for_viewer(card("task.changed", Json{{"delivery", {{"audience_org", true}}}}),
                                                kViewer, false, false);
    EXPECT_FALSE(changed.agent_id);
    EXPECT_FALSE(changed.actor_user_id);
    EXPECT_TRUE(changed.session_id);
    EXPECT_EQ(changed.payload["title"], "secret plans");

    auto unscoped = card("task.deleted", std::nullopt);
    EXPECT_EQ(card_invalidation_for_viewer(unscoped, kViewer, false, false).payload, unscoped.payload);
}

TEST(CardInvalidation, DeletedCardsAreReducedUnlessTheDetailAdmitsTheViewer) {
    auto viewer = core::to_string(kViewer);
    struct Case {
        Json scope;
        bool hidden_agent;
        bool admin;
        bool reduced;
    };
    std::vector<Case> cases = {
        {Json{{"detail", {{"audience", {viewer}}}}, {"delivery", {{"audience_org", true}}}}, false, false, false},
        {Json{{"detail", {{"audience", Json::array()}}}, {"delivery", {{"audience_org", true}}}}, false, false, true},
        {Json{{"delivery", {{"audience_org", true}, {"audience_exclude", {viewer}}}}}, false, false, true},
        {Json{{"delivery", {{"audience", {viewer}}}}}, false, false, false},
        {Json::object(), false, false, true},
        {Json::object(), false, true, false},
        {Json{{"delivery", {{"audience", {viewer}}}}}, true, true, true},
    };
    for (const auto& c : cases) {
        auto out = card_invalidation_for_viewer(card("task.deleted", c.scope), kViewer, c.hidden_agent, c.admin);
        EXPECT_EQ(out.payload == (Json{{"task_id", "q1"}, {"quiet", true}}), c.reduced) << c.scope.dump();
        EXPECT_EQ(!out.agent_id && !out.task_id && !out.session_id, c.reduced) << c.scope.dump();
        EXPECT_EQ(out.seq, 7);
    }
    auto no_task = card("task.deleted", Json::object());
    no_task.payload = Json::array();
    EXPECT_EQ(card_invalidation_for_viewer(no_task, kViewer, false, false).payload,
              (Json{{"task_id", nullptr}, {"quiet", true}}));
}

}  // namespace
}  // namespace nubo::event_scope
