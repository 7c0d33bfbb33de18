// Tool bodies against a real database: what each call answers and what it leaves behind.
#include "agent/src/world/mcp/calls.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/failing_inserts.hpp"
#include "core/tests/support/http_sink.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace nubo::mcp {
namespace {

struct Answer {
    bool ok;
    std::string text;
};

class WorldCalls : public testing::OwnedAgentTest {
protected:
    Server server(const Uuid& id) {
        auto found = testing::run_task(store_.transact(agents::get_agent_in, id));
        EXPECT_TRUE(found && *found);
        Server s;
        s.agent = **found;
        s.store = store_;
        return s;
    }
    Answer call(const Server& s, std::string name, json arguments) {
        auto r = testing::run_task(s.call(std::move(name), std::move(arguments)));
        return r ? Answer{true, *r} : Answer{false, r.error().outermost()};
    }
    Answer call(std::string name, json arguments) { return call(server(agent_), std::move(name), std::move(arguments)); }
    void refused(std::string name, json arguments, std::string_view text) {
        auto a = call(name, std::move(arguments));
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(a.text, text) << name;
    }
};

TEST_F(WorldCalls, ResetIsQueuedOnce) {
    EXPECT_EQ(call("reset_context", json::object()).text,
              "Reset queued. Your next idle moment gives you one turn to rewrite your notes with update_my_notes; once "
              "they save, your mind starts fresh.");
    EXPECT_EQ(call("reset_context", {{"agent", "  "}}).text, "A reset is already queued.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_inbox WHERE agent_id = $1 AND kind = 'context.reset' "
                    "AND payload @> '{\"origin\":\"self\"}'::jsonb AND NOT payload ? 'by'",
                    agent_),
              1);
    make_.agent({.owner = owner_, .name = "Bo"});
    exec("UPDATE agent_profiles SET revoked_powers = ARRAY['manage_agents'] WHERE id = $1", agent_);
    refused("reset_context", {{"agent", "Bo"}},
            "you do not have the manage_agents power; the person you work for, or an agent with manage_powers, can "
            "grant it");
}

TEST_F(WorldCalls, MessagesReachOnlyWhomTheCallerMayReach) {
    auto org = text<Uuid>("SELECT org_id FROM agent_profiles WHERE id = $1", agent_);
    make_.agent({.owner = make_.person(), .org = org, .name = "Zed"});
    auto sibling = make_.agent({.owner = owner_, .name = "Bo"});
    refused("message_agent", {{"agent", "Ada"}, {"text", "hi"}}, "that is you");
    refused("message_agent", {{"agent", "Zed"}, {"text", "hi"}}, "no agent called Zed; use world_agents to see who exists");
    refused("message_agent", {{"agent", "Bo"}, {"text", " "}}, "text is required");

    exec("UPDATE agent_profiles SET paused_reason = 'owner' WHERE id = $1", sibling);
    auto sent = call("message_agent", {{"agent", "Bo"}, {"text", "one \u2014 two"}});
    ASSERT_TRUE(sent.ok) << sent.text;
    auto ref = text("SELECT left(replace(id::text, '-', ''), 8) FROM agent_messages WHERE agent_id = $1", sibling);
    EXPECT_EQ(sent.text, "Sent to Bo as msg:" + ref + ", but Bo is paused, so it will only read it once its owner resumes it.");
    EXPECT_EQ(text("SELECT body FROM agent_messages WHERE agent_id = $1", sibling), "one - two");
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_inbox WHERE agent_id = $1 AND kind = 'message' AND status = 'pending'",
                    sibling),
              1);
}

TEST_F(WorldCalls, AMessageWhoseEventFailsIsNotKept) {
    auto sibling = make_.agent({.owner = owner_, .name = "Bo"});
    {
        testing::FailingInserts refuse(c_, "world_events", "TRUE");
        EXPECT_FALSE(call("message_agent", {{"agent", "Bo"}, {"text", "hi"}}).ok);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_messages WHERE agent_id = $1", sibling), 0);
}

TEST_F(WorldCalls, SessionReferences) {
    for (auto reference : {"session:", "quest:", " session:  "})
        refused("message_session", {{"session", reference}, {"text", "go"}},
                "no such session or quest of yours; use my_sessions");
    auto quest = make_.quest(owner_, {.agent = agent_, .id = core::parse_uuid("1a2b0000-0000-4000-8000-000000000001")});
    auto session = make_.session(agent_, {.role = "task", .status = "completed", .quest = quest});
    // A session its back-end already started, so it can take a follow-up.
    exec("UPDATE agent_sessions SET id = 'ffff0000-0000-4000-8000-000000000001', cli_session_id = 'c1' WHERE id = $1",
         session);
    auto sent = call("message_session", {{"session", "quest:1A2B"}, {"text", "go on"}});
    ASSERT_TRUE(sent.ok) << sent.text;
    EXPECT_TRUE(sent.text.starts_with("Sent. Session ffff0000 will reply as a session.replied event (run ")) << sent.text;
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_runs WHERE session_id = 'ffff0000-0000-4000-8000-000000000001' "
                    "AND kind = 'followup'"),
              1);
    refused("message_session", {{"session", "quest:1a2b_"}, {"text", "go"}},
            "no such session or quest of yours; use my_sessions");
}

TEST_F(WorldCalls, MemoryOffersWaitForAnswers) {
    refused("offer_memory", {{"line", "x"}}, "offer_memory only works in a quick chat");
    auto quick = make_.session(agent_, {.role = "quick"});
    exec("UPDATE agent_sessions SET asked_by = '{\"name\": \"Sam\"}' WHERE id = $1", quick);
    auto chat = server(agent_);
    chat.quick_session = quick;
    EXPECT_EQ(call(chat, "offer_memory", {{"line", " * -  "}}).text, "say what to remember in one short line");
    for (int n = 0; n < 3; ++n) {
        auto offered = call(chat, "offer_memory", {{"line", "- likes  tea \u2014 green"}});
        EXPECT_TRUE(offered.ok && offered.text.starts_with("Offered. They decide with the Remember button")) << offered.text;
    }
    EXPECT_EQ(call(chat, "offer_memory", {{"line", "more"}}).text, "Sam has not answered your last offers yet; wait for them");
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_messages WHERE session_id = $1 AND body = 'likes tea - green' "
                    "AND meta->'memory'->>'line' = body",
                    quick),
              3);
    auto other = make_.session(make_.agent({.owner = owner_}), {.role = "quick"});
    chat.quick_session = other;
    EXPECT_EQ(call(chat, "offer_memory", {{"line", "x"}}).text, "offer_memory works only in a quick chat or thread");
}

TEST_F(WorldCalls, ChannelArguments) {
    auto created = call("create_channel", {{"name", "Launch Plan"}, {"agents", {"nobody"}}});
    ASSERT_TRUE(created.ok) << created.text;
    EXPECT_TRUE(created.text.starts_with("Created #launch-plan (id ")) << created.text;
    EXPECT_TRUE(created.text.ends_with(". Could not find nobody.")) << created.text;
    refused("create_channel", {{"name", "launch plan"}},
            "a channel with that name already exists; pick another name or use add_to_channel");

    for (auto body : {"first", "second"})
        ASSERT_TRUE(call("post_to_channel", {{"channel", "launch-plan"}, {"text", body}, {"thread", "main"}}).ok);
    auto read = call("read_channel", {{"channel", "LAUNCH-PLAN"}, {"limit", 0}});
    EXPECT_TRUE(read.ok && read.text.ends_with(" Ada: second") && read.text.find('\n') == std::string::npos) << read.text;
    refused("post_to_channel", {{"channel", "launch-plan"}, {"text", "x"}, {"thread", "x"}},
            "thread should be msg:chN or main");
    refused("read_channel", {{"channel", "nope"}}, "no such channel");
    refused("find_messages", {{"kind", "idea"}}, "kind must be question, decision, needs_you or assumed");
    EXPECT_EQ(call("find_messages", {{"query", "50%"}}).text, "No messages matched.");

    testing::FailingInserts refuse(c_, "channels", "TRUE");
    auto broken = call("create_channel", {{"name", "other"}});
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.text.find("already exists"), std::string::npos) << broken.text;
}

TEST_F(WorldCalls, WatchesRenewAndStopAtTheLimit) {
    auto first = call("subscribe", {{"pr", "acme/api#42"}, {"days", 7}});
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_TRUE(first.text.starts_with("You now watch: github. on acme/api#42 (until ")) << first.text;
    ASSERT_TRUE(call("subscribe", {{"pr", "https://github.com/Acme/API/pull/42"}, {"days", 3}}).ok);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_subscriptions WHERE agent_id = $1 AND match = "
                    "'{\"repo\":\"acme/api\",\"number\":42}' AND expires_at BETWEEN NOW() + interval '71 hours' AND "
                    "NOW() + interval '73 hours'",
                    agent_),
              1);
    for (int n = 2; n <= 64; ++n)
        ASSERT_TRUE(call("subscribe", {{"repo", "acme/r" + std::to_string(n)}}).ok) << n;
    refused("subscribe", {{"repo", "acme/one-more"}}, "at most 64 watches per agent; stop watching something first");
    EXPECT_TRUE(call("subscribe", {{"repo", "acme/r2"}, {"days", 1}}).ok) << "renewing one of the 64";
    EXPECT_EQ(call("unsubscribe", {{"repo", "acme/api"}}).text, "Stopped 1 watch.");
    refused("subscribe", {{"number", 12}}, "number needs repo too (or use pr: owner/repo#123)");
    refused("subscribe", {{"number", -1}}, "say what to watch: pr, repo, slack_channel, slack_thread or match");
    refused("subscribe", {{"event_types", {"a..b"}}},
            "\"a..b\" is not an event type; use letters, digits, dots and underscores, e.g. slack.notification or task.");

    auto loose = server(agent_);
    loose.agent.org_id.reset();
    EXPECT_EQ(call(loose, "recent_events", json::object()).text, "you are not in an organization");
}

TEST_F(WorldCalls, Schedules) {
    refused("create_schedule",
            {{"agent", "Ada"}, {"cron_expression", "*/3 * * * *"}, {"ends_in_hours", 2}, {"name", "n"}, {"prompt", "p"}},
            "check at most every 5 minutes; every tick is a full turn");
    auto made = call("create_schedule", {{"agent", "Ada"}, {"cron_expression", "0 9 * * *"}, {"name", "Daily"}, {"prompt", "p"}});
    EXPECT_EQ(made.text, "Scheduled \"Daily\" for Ada.");
    ASSERT_TRUE(call("create_schedule", {{"agent", "Ada"}, {"cron_expression", "*/10 * * * *"}, {"ends_in_hours", 500},
                                         {"name", "Daily digest"}, {"prompt", "p"}})
                    .ok);
    EXPECT_EQ(call("update_schedule", {{"schedule", "daily"}, {"enabled", false}}).ok, true);
    auto several = call("update_schedule", {{"schedule", "dai"}, {"enabled", true}});
    EXPECT_TRUE(several.text.starts_with("dai matches 2 schedules (")) << several.text;
    refused("update_schedule", {{"schedule", "daily"}, {"enabled", "false"}}, "give enabled, prompt or cron_expression");
    exec("UPDATE agent_profiles SET revoked_powers = ARRAY['schedules'] WHERE id = $1", agent_);
    refused("list_schedules", json::object(),
            "you do not have the schedules power; the person you work for, or an agent with manage_powers, can grant it");
}

TEST_F(WorldCalls, SlackScopes) {
    refused("subscribe", {{"slack_thread", "C0123ABCD"}, {"thread_ts", "12345"}}, "thread_ts must look like 1760800000.123456");
    refused("subscribe", {{"slack_thread", "C0123ABCD"}}, "slack_thread needs a message link, or a channel with thread_ts");
    refused("subscribe", {{"slack_channel", "#Launch"}},
            "could not find the Slack channel #launch; pass its id (C...) or a link to it (in Slack: channel name > Copy "
            "link)");
    auto thread = call("subscribe", {{"slack_thread",
                                      "<https://acme.slack.com/archives/C0123ABCD/p1760800000123456?thread_ts=1760700000.000100>"}});
    ASSERT_TRUE(thread.ok) << thread.text;
    EXPECT_TRUE(thread.text.starts_with("You now watch: Slack thread 1760700000.000100 in C0123ABCD https://acme.slack.com/"))
        << thread.text;
    exec("INSERT INTO world_events (type, payload) VALUES ('slack.notification', jsonb_build_object('owner_user_id', "
         "$1::text, 'channel_name', 'Launch', 'slack_channel_id', 'C0LAUNCH1'))",
         core::to_string(owner_));
    auto named = call("subscribe", {{"slack_channel", "#LAUNCH"}, {"days", 2}});
    EXPECT_TRUE(named.text.starts_with("You now watch: Slack channel #launch (C0LAUNCH1) (until ")) << named.text;
    EXPECT_EQ(call("unsubscribe", {{"slack_channel", "C0LAUNCH1"}}).text, "Stopped 1 watch.");
}

TEST_F(WorldCalls, ShareLinks) {
    testing::ScopedEnv app("WORLD_APP_URL", "https://nubo.example/");
    ASSERT_TRUE(call("create_channel", {{"name", "links"}}).ok);
    ASSERT_TRUE(call("post_to_channel", {{"channel", "links"}, {"text", "see"}, {"thread", "main"}}).ok);
    auto number = text("SELECT id::text FROM channel_messages ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(call("share_link", {{"kind", "MSG"}, {"ref", "msg:ch" + number}}).text,
              "https://nubo.example/world?msg=ch" + number + "\nOnly people who can see it in Nubo can open it.");
    EXPECT_EQ(call("share_link", {{"kind", "agent"}, {"ref", "@@Ada"}}).text,
              "https://nubo.example/world?agent=" + text("SELECT slug FROM agent_profiles WHERE id = $1", agent_) +
                  "\nOnly people who can see it in Nubo can open it.");
    refused("share_link", {{"kind", "page"}, {"ref", "x"}},
            "unknown kind page; use message, quest, quest-diff, report, workspace, todo, list, team, region, place or agent");
    refused("share_link", {{"kind", "team"}, {"ref", "team:"}}, "team ref is empty; see list_teams");
    refused("share_link", {{"kind", "team"}, {"ref", "#@"}}, "no team matches #@; see list_teams");
    auto todo = text("INSERT INTO world_todos (owner_user_id, text) VALUES ($1, 'milk') RETURNING id::text", owner_);
    for (std::string ref : {std::string("todo:1"), "todo:" + todo.substr(0, 6)})
        EXPECT_EQ(call("share_link", {{"kind", "to-do"}, {"ref", ref}}).text,
                  "https://nubo.example/world?todo=" + todo + "\nOnly people who can see it in Nubo can open it.")
            << ref;
    auto org = text<Uuid>("SELECT org_id FROM agent_profiles WHERE id = $1", agent_);
    auto board = text("INSERT INTO world_reports (owner_user_id, org_id, title, slug, kind, canvas) VALUES ($1, $2, "
                      "'Plan', 'plan', 'canvas', '{\"items\": [{\"id\": \"n1\"}]}') RETURNING id::text",
                      owner_, org);
    exec("INSERT INTO world_reports (owner_user_id, org_id, title, slug) VALUES ($1, $2, 'Notes', 'notes')", owner_, org);
    struct Case {
        const char* kind;
        std::string ref;
        std::string answer;
    } cases[] = {
        {"report", "report:plan # n1", "https://nubo.example/world?report=" + board + "&item=n1"},
        {"report", "[[Plan|the plan]]", "https://nubo.example/world?report=" + board},
        {"workspace", "report:" + board.substr(0, 8), "https://nubo.example/world?report=" + board + "&workspace=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("share_link", {{"kind", c.kind}, {"ref", c.ref}}).text,
                  c.answer + "\nOnly people who can see it in Nubo can open it.")
            << c.ref;
    auto region = text("INSERT INTO world_regions (owner_user_id, org_id, name, slug, theme) VALUES ($1, $2, 'North Bay', "
                       "'north-bay', 'meadow') RETURNING id::text",
                       owner_, org);
    for (std::string ref : {std::string("region:NORTH BAY"), region.substr(0, 6), std::string("north-bay")})
        EXPECT_EQ(call("share_link", {{"kind", "region"}, {"ref", ref}}).text,
                  "https://nubo.example/world?region=" + region + "\nOnly people who can see it in Nubo can open it.")
            << ref;
    refused("share_link", {{"kind", "region"}, {"ref", region.substr(0, 5)}},
            "no region matches " + region.substr(0, 5) + "; see list_regions");
    refused("share_link", {{"kind", "report"}, {"ref", "plan#n2"}}, "\"Plan\" has no item n2; read_canvas lists them");
    refused("share_link", {{"kind", "workspace"}, {"ref", "notes"}},
            "\"Notes\" is a written report; only a workspace board opens in Workspaces");
    auto quest = make_.quest(owner_, {.agent = agent_});
    refused("share_link", {{"kind", "workspace"}, {"ref", "quest:" + core::to_string(quest)}},
            "that quest does not have a workspace yet");
    EXPECT_EQ(call("share_link", {{"kind", "Quest"}, {"ref", "quest:" + core::to_string(quest)}}).text,
              "https://nubo.example/world?quest=" + core::to_string(quest) + "\nOnly people who can see it in Nubo can open it.");
    refused("share_link", {{"kind", "message"}, {"ref", "msg:ch999999"}},
            "no message you can see matches ch999999; find_messages shows refs");
}

TEST_F(WorldCalls, DocsAreCutAndUploadsRefused) {
    std::string page(200000, 'a');
    page[119999] = '\xc3';  // a two-byte character across the limit is never split
    page[120000] = '\xa9';
    testing::HttpSink docs([&](const testing::HttpSink::Request& r, std::size_t) {
        if (r.target() == "/docs/quests.md") return testing::HttpSink::answer(200, page);
        return testing::HttpSink::answer(404);
    });
    testing::ScopedEnv base("WORLD_DOCS_URL", docs.base());
    auto read = call("read_docs", {{"page", docs.base() + "/docs/Quests.md/?x=1#top"}});
    ASSERT_TRUE(read.ok) << read.text;
    EXPECT_EQ(read.text, std::string(119999, 'a') + "\n\n[cut here: read single pages instead]");
    refused("read_docs", {{"page", "nope"}}, "no docs page at " + docs.base() + "/docs/nope.md. Leave page empty to see the list.");
    refused("read_docs", {{"page", "a/b"}}, "not a Nubo docs page: a/b. Leave page empty to see the list.");
    EXPECT_TRUE(call("read_docs", {{"page", "features"}}).text.starts_with("# Where things are in Nubo"));
    EXPECT_EQ(docs.received().size(), 2u);
    refused("show_ui", {{"summary", " "}, {"spec", 1}}, "summary is required");
    refused("show_ui", {{"summary", "pick"}}, "spec is required");
    refused("show_ui", {{"summary", "pick"}, {"spec", json::array()}}, "spec must be an object with root and elements");
    auto shown = call("show_ui", {{"summary", " Pick one "},
                                  {"spec", {{"root", "t"}, {"elements", {{"t", {{"type", "Text"}, {"props", {{"text", "hi"}}}}}}}}}});
    ASSERT_TRUE(shown.ok) << shown.text;
    auto id = text("SELECT id::text FROM agent_messages WHERE agent_id = $1 AND meta->>'kind' = 'ui' AND body = 'Pick one' "
                   "AND meta->'ui'->'elements'->'t'->>'type' = 'Text'",
                   agent_);
    EXPECT_EQ(shown.text, "Showed the card in your chat as msg:" + id.substr(0, 8) +
                              ". When they answer, it reaches you as a reply quoting your summary. Do not repeat its "
                              "content in your reply.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_inbox WHERE agent_id = $1", agent_), 0) << "its own chat wakes nobody";
    refused("get_upload", {{"upload_id", "x"}}, "get_upload only works in a quest running on your owner's own device");
}

TEST_F(WorldCalls, DirectoryAndProfile) {
    auto org = text<Uuid>("SELECT org_id FROM agent_profiles WHERE id = $1", agent_);
    auto other = make_.person();
    make_.agent({.owner = other, .org = org, .name = "Hidden"});
    make_.agent({.owner = other, .org = org, .visibility = "public", .name = "Open"});
    exec("UPDATE agent_profiles SET paused_reason = 'owner' WHERE name = 'Open'");
    auto listed = call("world_agents", json::object());
    ASSERT_TRUE(listed.ok) << listed.text;
    EXPECT_EQ(listed.text.find("Hidden"), std::string::npos) << listed.text;
    EXPECT_NE(listed.text.find("on the cloud [paused] open tasks: 0"), std::string::npos) << listed.text;
    EXPECT_EQ(listed.text.find("Archived"), std::string::npos);
    refused("agent_activity", {{"agent", "Hidden"}}, "no agent called Hidden; use world_agents to see who exists");
    EXPECT_TRUE(call("agent_activity", {{"agent", "open"}}).text.starts_with("Open (")) << "public agents are reachable";

    auto tags = json::array();
    for (int n = 0; n < 10; ++n) tags.push_back("t" + std::to_string(n));
    EXPECT_EQ(call("update_my_profile", {{"tags", tags}, {"replace", true}}).text, "Your tags: t0, t1, t2, t3, t4, t5, t6, t7");
    refused("update_my_profile", {{"tags", {"more"}}},
            "you already have 8 tags (t0, t1, t2, t3, t4, t5, t6, t7); keep them, or pass replace: true with your best 8");
    EXPECT_EQ(call("update_my_profile", {{"expertise", "databases"}}).text, "Your tags: t0, t1, t2, t3, t4, t5, t6, t7");

    auto slug = text("SELECT slug FROM agent_profiles WHERE id = $1", agent_);
    auto notes = "---\nname: " + slug + "-notes\ndescription: what I keep\n---\nremember";
    EXPECT_EQ(call("update_my_notes", {{"body", notes}}).text,
              fmt::format("Created {}-notes ({} bytes). Your next job reads it.", slug, notes.size()));
    EXPECT_EQ(call("update_my_notes", {{"body", notes + "!"}}).text,
              fmt::format("Updated {}-notes ({} bytes). Your next job reads it.", slug, notes.size() + 1));
    EXPECT_EQ(count("SELECT COUNT(*) FROM world_events WHERE type = 'skill.updated' AND agent_id = $1", agent_), 2);
    auto mac = make_.device(owner_);
    exec("UPDATE world_runners SET name = 'mac', platform = 'macos', capabilities = '{\"backends\": {\"claude\": true, "
         "\"codex\": false}, \"folders\": [{\"id\": \"0123456789ab\", \"name\": \"site\", \"path\": \"/w/site\"}, "
         "{\"name\": \"no id\"}]}' WHERE id = $1",
         mac);
    auto devices = call("devices", json::object());
    EXPECT_TRUE(devices.text.starts_with("- cloud (the world server) offline, no world server is running, do not move "
                                         "agents here <- you are here agents: Ada ("))
        << devices.text;
    EXPECT_NE(devices.text.find(" clis: claude shared folders: site (01234567) at /w/site"), std::string::npos) << devices.text;
}

TEST_F(WorldCalls, ExpertsAreOthersWithMatchingTagsOrWork) {
    auto org = text<Uuid>("SELECT org_id FROM agent_profiles WHERE id = $1", agent_);
    exec("UPDATE agent_profiles SET tags = ARRAY['postgres'] WHERE id = $1", agent_);
    auto db = make_.agent({.owner = owner_, .name = "Dee"});
    exec("UPDATE agent_profiles SET tags = ARRAY['postgresql', 'sql'] WHERE id = $1", db);
    make_.quest(owner_, {.title = "Tune postgres vacuum", .agent = db, .status = "done"});
    auto hidden = make_.agent({.owner = make_.person(), .org = org, .name = "Private"});
    exec("UPDATE agent_profiles SET tags = ARRAY['postgres'] WHERE id = $1", hidden);
    EXPECT_EQ(call("find_expert", {{"topic", "postgres"}}).text,
              "- Dee (score 5.0, idle, 0 open tasks) tags: postgresql, sql\n  did: Tune postgres vacuum [done]");
    EXPECT_EQ(call("find_expert", {{"topic", "the and"}}).text,
              "Nobody has tags or past work matching \"the and\" yet. Pick whoever is free, or create a specialist.");
}

TEST_F(WorldCalls, UsageAndBudgets) {
    auto usage = call("world_usage", {{"days", 500}});
    EXPECT_TRUE(usage.text.starts_with("No runs in the last 90 days.\nToday (UTC) and daily budgets")) << usage.text;
    EXPECT_TRUE(usage.text.ends_with("\n- Ada: $0.00 and 0 tokens today, no daily budget")) << usage.text;
    EXPECT_TRUE(call("world_usage", {{"days", 2.5}}).text.starts_with("No runs in the last 7 days.")) << "a fraction";
    auto loose = server(agent_);
    loose.agent.owner_user_id.reset();
    EXPECT_EQ(call(loose, "world_usage", json::object()).text, "you do not work for anyone, so there is no usage to show");
}

TEST(BudgetLine, NamesWhatIsSpentAgainstEachBudget) {
    struct Case {
        std::optional<double> budget;
        double spent;
        std::int64_t used;
        std::optional<std::int64_t> tokens;
        const char* line;
    } cases[] = {
        {5.0, 1.25, 1500, {}, "- Ada: $1.25 of $5.00 and 2k tokens today"},
        {5.0, 5.0, 0, {}, "- Ada: $5.00 of $5.00 and 0 tokens today, budget reached, paused until 00:00 UTC"},
        {{}, 0, 2000, 2000, "- Ada: $0.00 and 2k of 2k tokens today, budget reached, paused until 00:00 UTC"},
        {{}, 0.5, 10, {}, "- Ada: $0.50 and 10 tokens today, no daily budget"},
    };
    for (const auto& c : cases) EXPECT_EQ(budget_line("Ada", c.budget, c.spent, c.used, c.tokens), c.line);
}

TEST(CronGap, ReadsTheMinuteField) {
    struct Case {
        const char* expression;
        std::optional<std::int64_t> gap;
    } cases[] = {{"*/3 * * * *", 3}, {"* * * * *", 1},   {"0,30 * * * *", 30}, {"10,50 * * * *", 20},
                 {"5,5 * * * *", {}}, {"7 * * * *", {}}, {"0-10 * * * *", 1},  {"5/15 * * * *", {}},
                 {"*/x * * * *", {}}, {"", {}},          {"*,5 * * * *", {}}};
    for (const auto& c : cases) EXPECT_EQ(cron_gap_minutes(c.expression), c.gap) << c.expression;
}

TEST(SessionKey, StripsOneKindPrefix) {
    EXPECT_EQ(session_key("  session: 1a2b "), "1a2b");
    EXPECT_EQ(session_key("quest:quest:x"), "quest:x");
    EXPECT_EQ(session_key("Session:1a"), "Session:1a");
}

}  // namespace
}  // namespace nubo::mcp
