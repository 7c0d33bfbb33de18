// The to-do records and their rules: ages, priorities, ping times, proposals as agents write them
// and as people approve them, the JSON forms and the tools' to-do line.
#include "shared/src/todos/todo.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

namespace nubo::todos {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(Todo, AgeLabels) {
    EXPECT_EQ(age_label(59s), "0m");
    EXPECT_EQ(age_label(-30s), "0m");
    EXPECT_EQ(age_label(-2h), "0m");
    EXPECT_EQ(age_label(3600s), "1h");
    EXPECT_EQ(age_label(86'399s), "23h");
    EXPECT_EQ(age_label(86'400s), "1d");
    Todo todo;
    todo.added_at = Timestamp(100'000s);
    EXPECT_EQ(todo.age(todo.added_at + 5min + 30s), "5m");
}

TEST(Todo, PrioritiesFromNumbersAndWords) {
    struct Case {
        std::optional<json> value;
        std::optional<std::int16_t> want;
    };
    const Case cases[] = {
        {json(" URGENT "), 0}, {json("urgent"), 0}, {json(-5), 0}, {json(7), 3}, {json("LOW"), 3},
        {json(1), 1},          {json(2.5), {}},     {json("soon"), {}}, {json(true), {}}, {std::nullopt, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(priority_from(c.value), c.want) << (c.value ? c.value->dump() : "none");
}

TEST(Todo, NextPingWaitsLongerAndGivesWayToASoonerDueTime) {
    const auto now = Timestamp(1'000'000s);
    struct Case {
        std::int64_t n;
        std::optional<Timestamp> due;
        Timestamp want;
    };
    const Case cases[] = {
        {0, {}, now + 1h},          {1, {}, now + 1h},         {2, {}, now + 4h},
        {9, {}, now + 168h},        {3, now + 10h, now + 10h}, {3, now + 30h, now + 24h},
        {3, now - 1h, now + 24h},   {1, now + 1h, now + 1h},
    };
    for (const auto& c : cases) EXPECT_EQ(next_nudge(now, c.n, c.due), c.want) << c.n;
}

TEST(Todo, ProposalsCleanToBoundedActions) {
    Proposal shouted{.kind = "  MESSAGE ", .body = "hi"};
    auto c = shouted.cleaned();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, "message");
    EXPECT_EQ(c->label, "Send a message");
    auto other = Proposal{.kind = "dance", .to = "  ", .body = " x "}.cleaned();
    EXPECT_EQ(other->kind, "other");
    EXPECT_EQ(other->label, "Do this");
    EXPECT_EQ(other->body, "x");
    EXPECT_FALSE(other->to);
    EXPECT_FALSE((Proposal{.title = "   ", .body = ""}.cleaned()));
    EXPECT_TRUE((Proposal{.title = "t", .body = ""}.cleaned()));
    auto long_label = Proposal{.label = std::string(70, 'l'), .body = "b"}.cleaned();
    EXPECT_EQ(long_label->label, std::string(60, 'l'));

    auto body = [](const std::string& b) { return json{{"body", b}}; };
    auto six = json::array({body("1"), body("2"), body("3"), body("4"), body("5"), body("6")});
    ASSERT_EQ(clean_proposals(six).size(), 4u);
    EXPECT_EQ(clean_proposals(six)[3].body, "4");
    EXPECT_TRUE(clean_proposals(json::array({body("1"), "2"})).empty());
    EXPECT_TRUE(clean_proposals(json::object()).empty());
    auto gap = clean_proposals(json::array({body("1"), body(" "), body("3"), body("4"), body("5")}));
    ASSERT_EQ(gap.size(), 4u);
    EXPECT_EQ(gap[1].body, "3");
}

TEST(Todo, ProposalJsonForm) {
    auto read = core::json::read<Proposal>(R"({"body":"b"})");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (Proposal{.body = "b"}));
    EXPECT_EQ(core::json::to_text(*read), R"({"kind":"","label":"","body":"b"})");
    auto full = Proposal{.kind = "task", .label = "l", .repo = "acme/app", .body = "b"};
    EXPECT_EQ(core::json::to_text(full), R"({"kind":"task","label":"l","repo":"acme/app","body":"b"})");
    EXPECT_FALSE(core::json::read<Proposal>(R"({"kind":"a","kind":"b"})"));
    EXPECT_FALSE(core::json::read<Proposal>(R"({"kind":null})"));
}

TEST(Todo, InstructionsSayWhetherThePersonEdited) {
    auto task = Proposal{.kind = "task", .label = "Go", .title = "Fix it", .body = "the bug"};
    EXPECT_EQ(task.instruction(task), "Start the quest \"Fix it\":\n\nthe bug");
    auto edited = task;
    edited.body = "the other bug";
    edited.repo = "acme/app";
    EXPECT_EQ(edited.instruction(task), "Start the quest with my edits \"Fix it\" on acme/app:\n\nthe other bug");
    auto reply = Proposal{.kind = "reply", .label = "Reply", .body = "thanks"};
    EXPECT_EQ(reply.instruction(reply), "Send it, exactly as you wrote it:\n\nthanks");
    auto sent = Proposal{.kind = "message", .label = "Send", .to = "Ann", .via = "slack", .body = "hey"};
    EXPECT_EQ(sent.instruction(reply), "Send it to Ann on slack, with my edits, exactly this:\n\nhey");
    auto other = Proposal{.kind = "other", .label = "Do", .body = "x"};
    EXPECT_EQ(other.instruction(other), "Do this, exactly as you wrote it:\n\nx");
}

TEST(Todo, PatchTellsMissingFromNull) {
    auto patch = core::json::read<TodoPatch>(R"({"due_at":null,"priority":null,"started":false})");
    ASSERT_TRUE(patch);
    EXPECT_TRUE(patch->due_at.is_null());
    EXPECT_TRUE(patch->nudge_at.missing());
    EXPECT_FALSE(patch->priority);
    EXPECT_EQ(patch->started, false);
    EXPECT_TRUE(patch->any());
    EXPECT_FALSE(core::json::read<TodoPatch>(R"({"priority":null,"text":null})")->any());
}

TEST(Todo, JsonFormAndLine) {
    Todo todo;
    todo.id = core::parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e").value();
    todo.owner_user_id = todo.id;
    todo.text = "Call the bank";
    todo.status = "open";
    todo.added_at = Timestamp(1'700'000'000s) + 250ms;
    todo.updated_at = Timestamp(1'700'000'000s);
    todo.proposals = json::array();
    auto text = core::json::to_text(todo);
    EXPECT_EQ(json::parse(text).size(), 20u);
    EXPECT_NE(text.find(R"("source":null,"due_at":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("added_at":"2023-11-14T22:13:20.250Z","updated_at":"2023-11-14T22:13:20Z")"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("proposals":[],"decision":null})"));
    EXPECT_EQ(todo.short_id(), "0f8fad5b");

    EXPECT_EQ(todo_line(todo, 1, todo.added_at + 5min, {}), "1. [ ] Call the bank (0f8fad5b) 5m old");
    const auto agent = core::new_uuid();
    todo.added_by_agent = agent;
    todo.priority = 0;
    todo.due_at = Timestamp(1'700'003'600s);
    todo.status = "dismissed";
    todo.proposals = json::array({json::object(), json::object()});
    EXPECT_EQ(todo_line(todo, 2, todo.added_at + 2h, {{agent, "Ada"}}),
              "2. [x] Call the bank (0f8fad5b) 2h old, urgent, added by Ada, due 2023-11-14 23:13 UTC, cancelled, 2 "
              "suggested action(s) waiting for approval");
    todo.decision = json{{"label", "Pay"}};
    EXPECT_TRUE(todo_line(todo, 2, todo.added_at, {}).ends_with("approved: Pay"));

    auto second = todo;
    second.status = "open";
    second.id = core::new_uuid();
    EXPECT_EQ(open_todo_ids({todo, second}), std::vector<Uuid>{second.id});
}

}  // namespace
}  // namespace nubo::todos
