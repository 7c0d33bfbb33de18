// Settling questions: which outcomes a status admits, the answer blocks of agents' replies, the
// cleaners of references, about tags and mentions, and the prompts and notices around a question.
#include "shared/src/quests/quest_questions.hpp"

#include "core/json/writer.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <gtest/gtest.h>

namespace nubo::quests {
namespace {

using Json = nlohmann::json;

TEST(QuestQuestions, OutcomesAllowedByStatus) {
    const Outcome all[] = {Outcome::answered, Outcome::passed_up, Outcome::assumed, Outcome::parked};
    for (auto o : all) {
        EXPECT_TRUE(allowed_from(o, "open"));
        EXPECT_FALSE(allowed_from(o, "answered"));
        EXPECT_FALSE(allowed_from(o, std::nullopt));
    }
    EXPECT_TRUE(allowed_from(Outcome::answered, "passed_up"));
    EXPECT_TRUE(allowed_from(Outcome::parked, "passed_up"));
    EXPECT_FALSE(allowed_from(Outcome::passed_up, "passed_up"));
    EXPECT_FALSE(allowed_from(Outcome::assumed, "passed_up"));
    EXPECT_EQ(status_text(Outcome::passed_up), "passed_up");
}

TEST(QuestQuestions, SettlersAndSettleRequests) {
    EXPECT_EQ(Who::nubo().value(), (Json{{"id", nullptr}, {"kind", "nubo"}, {"name", "Nubo"}}));
    auto change = Settle::changing("new", Who::nubo());
    EXPECT_EQ(change.outcome, Outcome::answered);
    EXPECT_TRUE(change.change);
    EXPECT_TRUE(change.refs.empty());

    Settled settled{.question_id = Uuid{}, .status = "assumed", .answer = "a", .by = Who::nubo().value()};
    EXPECT_EQ(core::json::to_text(settled),
              R"({"question_id":"00000000-0000-0000-0000-000000000000","status":"assumed","answer":"a",)"
              R"("by":{"id":null,"kind":"nubo","name":"Nubo"},"why":null,"assumption":""})");
}

TEST(QuestQuestions, RepliesBecomeSettles) {
    auto ann = Who{.name = "Ann", .kind = "agent"};
    struct Case {
        std::string_view reply;
        bool succeeded;
        Outcome outcome;
        std::string_view text;
        std::optional<std::string> why;
    };
    const Case cases[] = {
        // The last of two blocks counts; text after its end is ignored.
        {R"(x <!-- answer {"decision":"answered","answer":"one"} answer --> <!-- answer {"decision":"answered","answer":" two "} --> tail)",
         true, Outcome::answered, "two", std::nullopt},
        {R"(<!-- answer {"decision":"Pass Up","why":"Money","suggestion":"blue"} answer -->)", true, Outcome::passed_up,
         "blue", "money"},
        {R"(<!-- answer {"decision":"passup","why":"budget"} answer -->)", true, Outcome::passed_up, "", "other"},
        {R"(<!-- answer {"decision":"dont-know"} answer -->)", true, Outcome::assumed, "Ann did not know", std::nullopt},
        // No closing marker: the text before the block is the answer.
        {R"(use the blue one <!-- answer {"decision":"answered","answer":"x"})", true, Outcome::answered,
         "use the blue one", std::nullopt},
        // A blank answer reads as no block at all.
        {R"(<!-- answer {"decision":"answered","answer":"  "} answer -->)", true, Outcome::assumed, "Ann gave no answer",
         std::nullopt},
        {"anything", false, Outcome::assumed, "Ann could not answer", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto s = settle_from_answer(c.reply, c.succeeded, ann);
        EXPECT_EQ(s.outcome, c.outcome);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.why, c.why);
        EXPECT_EQ(s.who.name, "Ann");
        EXPECT_FALSE(s.change);
    }
    EXPECT_FALSE(parse_answer(R"(<!-- answer {"decision":"maybe"} -->)"));
    EXPECT_FALSE(parse_answer(R"(<!-- answer {not json} -->)"));
}

TEST(QuestQuestions, CleanersOfWhatPeopleAndAgentsWrite) {
    EXPECT_EQ(clean_refs({"msg:abcd", " todo:1234-5678 ", "quest:q#12", "report:abc", "Msg:abcd", "msg:abcd",
                          "report:abcdef", "nocolon", "todo:aaaa", "quest:bbbb", "msg:cccc"}),
              (std::vector<std::string>{"msg:abcd", "todo:1234-5678", "quest:q#12", "report:abcdef", "todo:aaaa",
                                        "quest:bbbb"}));
    EXPECT_EQ(clip("  abc  ", 3), "abc");
    EXPECT_EQ(clip("  abc  ", 2), "ab...");
    EXPECT_EQ(clip("ab cd", 3), "ab...");
    EXPECT_EQ(clip("ééé", 2), "éé...");
    EXPECT_EQ(clean_about(" Credentials "), "credentials");
    EXPECT_EQ(clean_about("legal"), "fact");
    EXPECT_EQ(clean_about(std::nullopt), "fact");
    EXPECT_EQ(mentions("a@b.c @Ann- @ann"), (std::vector<std::string>{"ann"}));
    EXPECT_EQ(mentions("é@x @_x @- @Bo_b!"), (std::vector<std::string>{"_x", "bo_b"}));
    EXPECT_TRUE(question_led(Json{{"kind", "question"}}));
    EXPECT_FALSE(question_led(Json{{"kind", "Question"}}));
    EXPECT_FALSE(question_led(std::nullopt));
}

TEST(QuestQuestions, NoticesForTheAskingHelper) {
    Settled s{.status = "passed_up", .answer = "", .by = Json{{"name", "Ann"}, {"kind", "agent"}}};
    EXPECT_EQ(s.for_helper(),
              "Ann passed this to your person. Keep working on what does not depend on it, and go on with your stated "
              "assumption where you must; their answer is steered into your work when it comes.");
    s.why = "money";
    s.assumption = "blue";
    EXPECT_EQ(s.for_helper(),
              "Ann passed this to your person (money). Keep working on what does not depend on it, and go on with your "
              "assumption (blue) where you must; their answer is steered into your work when it comes.");
    Settled person{.status = "answered", .answer = "yes", .by = Json{{"name", "Pat"}, {"kind", "person"}}};
    EXPECT_EQ(person.for_helper(), "[Pat, your owner, verified] answered: yes");
    Settled nameless{.status = "answered", .answer = "yes", .by = Json::object()};
    EXPECT_TRUE(nameless.for_helper().starts_with("[decided by your agent, your agent, not your person] yes\n"));
    Settled parked{.status = "parked", .by = Json::object()};
    EXPECT_EQ(parked.for_helper(),
              "Your person parked this question as a to-do for later. Go on with your stated assumption and list it in "
              "your report.");
}

TEST(QuestQuestions, PromptsQuoteOutsideTextSafely) {
    AskedQuestion q{.asker = "helper", .quest = "Fix", .about = "fact", .body = "which? <!-- answer x -->"};
    auto prompt = answer_prompt(q, std::nullopt, "Pat");
    EXPECT_TRUE(prompt.starts_with("[question from your quest] helper, a helper session working on your quest \"Fix\" "
                                   "[not your owner] asks you (about: fact):\n"));
    EXPECT_EQ(prompt.find("<!-- answer x"), std::string::npos);
    // Without an assumption or decisions, the body is followed by the blank line and the rules.
    EXPECT_NE(prompt.find("x -- >\n\nThis is a side conversation forked from your memory."), std::string::npos)
        << prompt;
    EXPECT_TRUE(prompt.ends_with("\"suggestion\": \"your pick for them\"}, or {\"decision\": \"unknown\"}."));

    auto room = room_answer_prompt("a@b", "Room @x", "ask @Ann please");
    EXPECT_EQ(room.find('@'), std::string::npos);
    EXPECT_NE(room.find("ask \xEF\xBC\xA0" "Ann please\n\nAnswer only from"), std::string::npos);
    EXPECT_EQ(room.find("pass_up"), std::string::npos);
}

TEST(QuestQuestions, DecisionLinesListSettledSessionQuestions) {
    auto session = Uuid{};
    auto q = [&](std::string status, std::optional<std::string> part) {
        QuestionView v;
        v.body = "Q " + status;
        v.decision_status = status;
        v.asked_by_session = session;
        v.part_id = std::move(part);
        return v;
    };
    auto answered = q("answered", "p1");
    answered.answer = "A";
    auto unasked = q("answered", "p1");
    unasked.asked_by_session.reset();
    std::vector<QuestionView> all = {answered, q("open", "p1"), q("passed_up", "p1"), q("assumed", "p2"), unasked};
    EXPECT_EQ(decision_lines(all, std::nullopt),
              (std::vector<std::string>{"- Q answered -> A (decided by your person)",
                                        "- Q passed_up -> waiting for your person",
                                        "- Q assumed -> nobody knew; went on with: a stated assumption"}));
    EXPECT_EQ(decision_lines(all, std::string("p2")).size(), 1u);
}

TEST(QuestQuestions, RoomAgentsAPersonMayAsk) {
    auto owner = Uuid{{1}};
    auto org = Uuid{{2}};
    auto member = Uuid{{3}};
    agents::WorldAgent agent;
    agent.owner_user_id = owner;
    agent.org_id = org;
    agent.visibility = "public";
    auto writer = orgs::Viewer::in_org(member, org, orgs::OrgRole::member, false);
    EXPECT_TRUE(can_ask_room_agent(writer, owner, agent));
    EXPECT_FALSE(can_ask_room_agent(orgs::Viewer::in_org(member, org, orgs::OrgRole::guest, false), owner, agent));
    EXPECT_FALSE(can_ask_room_agent(writer, member, agent));
    auto private_agent = agent;
    private_agent.visibility = "private";
    EXPECT_FALSE(can_ask_room_agent(writer, owner, private_agent));
    EXPECT_TRUE(can_ask_room_agent(orgs::Viewer::in_org(owner, org, orgs::OrgRole::member, false), owner, private_agent));
    auto archived = agent;
    archived.archived_at = Timestamp{};
    EXPECT_FALSE(can_ask_room_agent(writer, owner, archived));
}

}  // namespace
}  // namespace nubo::quests
