// What a viewer may see of an event: the type list, audiences and boards, the privacy rules with
// their admin exceptions, and the reduced form of a quest card.
#include "shared/src/event_scope/event_scope.hpp"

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


WorldEvent event(std::string type, Json payload = Json::object(), std::optional<Uuid> agent = std::nullopt,
                 std::optional<Uuid> actor = std::nullopt, std::optional<Json> scope = std::nullopt) {
    WorldEvent e;
    e.type = std::move(type);
    e.payload = std::move(payload);
    e.agent_id = agent;
    e.actor_user_id = actor;
    e.quest_scope = std::move(scope);
    return e;
}

Json ids(std::initializer_list<Json> list) { return Json(list); }

TEST(EventScope, OrgVisibleTypes) {
    struct Case {
        const char* type;
        bool visible;
    };
    const Case cases[] = {
        {"report.shared", true}, {"messages.rewound", true}, {"messages.other", false}, {"report", false},
        {"channel.", true},      {"task.changed", true},     {"run.failed", false},     {"agent.created", true},
        {"agent.createdx", false}, {"team.updated", false},
    };
    for (const auto& c : cases) EXPECT_EQ(org_visible(c.type), c.visible) << c.type;
}

TEST(EventScope, AudiencesBoardsAndScopesReadOnlyUuidStrings) {
    auto v = core::to_string(kViewer);
    EXPECT_TRUE(board_member(event("report.shared", {{"audience", ids({v})}}), kViewer));
    EXPECT_FALSE(board_member(event("report.shared", {{"members", ids({v})}}), kViewer)) << "shared: audience only";
    EXPECT_TRUE(board_member(event("canvas.mark", {{"members", ids({v})}}), kViewer));
    EXPECT_FALSE(board_member(event("task.changed", {{"audience", ids({v})}}), kViewer)) << "not a board type";

    EXPECT_FALSE(addressed_to(event("x", {{"audience", v}}), kViewer)) << "a single string is no list";
    EXPECT_FALSE(addressed_to(event("x", {{"audience", ids({7, Json::object(), "not-a-uuid"})}}), kViewer));
    EXPECT_TRUE(addressed_to(event("x", {{"audience", ids({7, v})}}), kViewer));

    EXPECT_FALSE(scope_allows(Json{{"audience_org", true}, {"audience_exclude", ids({v})}}, kViewer));
    EXPECT_FALSE(scope_allows(Json::object(), kViewer));
    EXPECT_TRUE(scope_allows(Json{{"audience", ids({v})}}, kViewer));
}

TEST(EventScope, PrivacyByRoomThreadCardOwnerAndAgent) {
    auto v = core::to_string(kViewer);
    auto mine = core::new_uuid(), theirs = core::new_uuid(), other = core::new_uuid();
    std::set<Uuid> own{mine};
    Json no_delivery = Json::object();
    Json former = {{"former_only", true}};
    struct Case {
        const char* name;
        WorldEvent e;
        orgs::Role role;
        bool hidden;
    };
    const Case cases[] = {
        {"room lists the viewer", event("room.member_added", {{"room", {{"people", ids({v})}}}}, theirs),
         orgs::Role::view, false},
        {"room of a public lead, write", event("x", {{"room", {{"lead_public", true}}}}), orgs::Role::write, false},
        {"room of a public lead, read", event("x", {{"room", {{"lead_public", true}}}}), orgs::Role::read, true},
        {"room led by an own agent", event("x", {{"room", {{"lead", core::to_string(mine)}}}}), orgs::Role::read, false},
        {"scoped card without delivery", event("task.deleted", {}, theirs, std::nullopt, no_delivery),
         orgs::Role::admin, true},
        {"unscoped agentless card, actor", event("task.changed", {}, std::nullopt, kViewer), orgs::Role::read, false},
        {"unscoped agentless card, stranger", event("task.changed", {}, std::nullopt, other), orgs::Role::read, true},
        {"unscoped agentless card, audience", event("task.changed", {{"audience", ids({v})}}, std::nullopt, other),
         orgs::Role::read, false},
        {"unscoped card with agent is org visible", event("task.changed", {}, theirs), orgs::Role::read, false},
        {"owner is the viewer", event("todo.added", {{"owner_user_id", v}}, theirs), orgs::Role::read, false},
        {"malformed owner counts as none", event("todo.added", {{"owner_user_id", "x"}}, mine), orgs::Role::read, false},
        {"another's agent event", event("todo.added", {}, theirs), orgs::Role::read, true},
        {"no agent, no audience", event("team.updated", {{"audience", ids({})}}), orgs::Role::read, true},
    };
    for (const auto& c : cases) EXPECT_EQ(private_from(c.e, kViewer, c.role, own), c.hidden) << c.name;

    auto deleted = event("task.deleted", {}, theirs, std::nullopt, no_delivery);
    EXPECT_FALSE(private_from_admin(deleted, kViewer, own, true)) << "an admin sees scoped cards";
    EXPECT_TRUE(private_from_admin(event("task.deleted", {}, theirs, std::nullopt, former), kViewer, own, true));
    EXPECT_TRUE(private_from_admin(deleted, kViewer, own, false));
    EXPECT_TRUE(private_from_admin(event("todo.added", {}, theirs), kViewer, own, false))
        << "a member does not see another's agent";
}

TEST(EventScope, QuestScopeAndCreatorRefresh) {
    auto v = core::to_string(kViewer);
    Json scope = {{"delivery", {{"audience", ids({v})}}}, {"creator_user_id", v}};
    EXPECT_TRUE(quest_scope_allows(event("task.changed", {}, std::nullopt, std::nullopt, scope), kViewer));
    EXPECT_FALSE(quest_scope_allows(event("task.changed"), kViewer));
    EXPECT_TRUE(creator_can_refresh(event("task.deleted", {}, std::nullopt, std::nullopt, scope), kViewer));
    EXPECT_FALSE(creator_can_refresh(event("task.changed", {}, std::nullopt, std::nullopt, scope), kViewer));
}

}  // namespace
}  // namespace nubo::event_scope
