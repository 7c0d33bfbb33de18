// The job envelope and its member records: what is written, what is left out, what is refused.
#include "shared/src/runners/job.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::runners {
namespace {

using core::json::read;
using core::json::to_text;

Uuid id(char c) { return core::parse_uuid(std::string(8, c) + "-0000-4000-8000-" + std::string(12, c)).value(); }

RunnerJob bare_job() {
    RunnerJob j;
    j.lease_id = id('1');
    j.run_id = id('2');
    j.session_id = id('3');
    j.agent_id = id('4');
    j.runner_id = id('5');
    j.kind = "turn";
    j.cli = "claude";
    j.model = "m";
    j.prompt = "p";
    j.workspace.key = "agents/a";
    j.max_turns = 40;
    j.timeout_secs = 3600;
    j.mcp_token = "tok";
    j.tool_timing = true;
    return j;
}

TEST(RunnerJob, WritesEveryMemberButTheNineLeftOutWhenEmpty) {
    EXPECT_EQ(to_text(bare_job()),
              R"({"lease_id":"11111111-0000-4000-8000-111111111111","run_id":"22222222-0000-4000-8000-222222222222",)"
              R"("session_id":"33333333-0000-4000-8000-333333333333","agent_id":"44444444-0000-4000-8000-444444444444",)"
              R"("runner_id":"55555555-0000-4000-8000-555555555555","kind":"turn","cli":"claude","model":"m",)"
              R"("prompt":"p","system_prompt":null,)"
              R"("workspace":{"key":"agents/a","repo":null,"branch":null,"base_branch":null,"create":false},)"
              R"("cli_session_id":null,"resume":false,"fork":false,"lean":false,"max_turns":40,"timeout_secs":3600,)"
              R"("effort":null,"fast":false,"mcp_token":"tok","previous_run_id":null,"mcp_servers":null,"skills":[],)"
              R"("environment":{},"provider_keys":{},"images":[],"publish":null,"rewind_to":null,"approval":null,)"
              R"("private":false,"live_sessions":null,"world_tools":false,"room_answer":false,"omp_models":null,)"
              R"("omp_secrets":[],"command_rules":null,"approved_actions":[],"owner_id":null,"keys_version":null,)"
              R"("metered":false,"context_sent":{},"tool_timing":true})");
}

TEST(RunnerJob, ReadsBackWhatItWrites) {
    auto full = bare_job();
    full.system_prompt = "sys";
    full.workspace = {"q/x", "acme/app", "nubo/x", "main", true};
    full.cli_session_id = "cs";
    full.resume = full.fast = true;
    full.effort = "high";
    full.previous_run_id = id('6');
    full.mcp_servers = nlohmann::json{{"world", {{"url", "http://x"}}}};
    full.skills = {{"s", "body"}};
    full.environment = {{"B", "2"}, {"A", "1"}};
    full.vertex_adc_path = "/adc.json";
    full.vault_refs = {{"K", "op://v/i/f"}};
    full.provider_keys = {{"OPENAI_API_KEY", "nubo-ph-1"}};
    full.images = {{id('7'), "7.png", "image/png", "iVBO"}};
    full.files = {{id('8'), "notes.txt", "text/plain", "aGk="}};
    full.publish = RunnerPublish{"acme/app", "nubo/x", "nubo/x-old", "main", "msg", "t", "b", std::nullopt, 12,
                                 std::nullopt, 11, "someone"};
    full.rewind_to = "msg-3";
    full.approval = "read_only";
    full.is_private = full.world_tools = full.room_answer = full.metered = full.compact_first = true;
    full.live_sessions = std::vector<std::string>{"l1"};
    full.omp_models = "{}";
    full.omp_secrets = {"S"};
    full.command_rules = command_rules::Policy{{{"git", "status"}}, {{"rm"}}};
    full.approved_actions = {"merge"};
    full.owner_id = id('9');
    full.keys_version = "v3";
    full.setup_scan = setup_scan::ScanRequest::create({"codex", "claude"}, 400);
    full.context_sent.set("skills", std::string(32, 'a'));
    full.fresh_instructions = "fresh";
    full.task_id = id('a');
    full.pr_action = pr_actions::ActionJob{
        id('b'),
        {pr_actions::ActionKind::rerun_checks, "acme/app", 12, std::string(40, 'f'), "lint"},
        {true, "acme/app", 12, std::nullopt, false, std::nullopt, pr_actions::Review::approved,
         {pr_actions::Checks::State::failed, {"lint", "unit tests"}}},
        std::nullopt};

    auto text = to_text(full);
    auto back = read<RunnerJob>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, full);
    EXPECT_EQ(to_text(*back), text);
    // Nested records keep their own forms.
    for (const char* part :
         {R"("environment":{"A":"1","B":"2"})", R"("command_rules":{"allow":[["git","status"]],"deny":[["rm"]]})",
          R"("setup_scan":{"sources":["claude","codex"],"days":365})",
          R"("checks":{"state":"failed","failing":["lint","unit tests"]})",
          R"("stack_onto_pr":11,"other_writer":"someone"})", R"("compact_first":true,"tool_timing":true})"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // An image and a file of the same values are written alike.
    EXPECT_EQ(to_text(RunnerImage{id('7'), "n", "m", "d"}), to_text(RunnerFile{id('7'), "n", "m", "d"}));
}

TEST(RunnerJob, MissingNullAndUnknownMembers) {
    auto bare = to_text(bare_job());
    // Where the value that starts at `from` ends (the bare job nests no deeper than one object).
    auto value_end = [](const std::string& text, std::size_t from) {
        if (text[from] == '[' || text[from] == '{') return text.find(text[from] == '[' ? ']' : '}', from) + 1;
        return text.find_first_of(",}", from);
    };
    auto with = [&](std::string_view member, std::string_view value) {
        auto text = bare;
        auto key = "\"" + std::string(member) + "\":";
        auto at = text.find(key);
        if (at == std::string::npos) return text.insert(1, key + std::string(value) + ",");
        auto from = at + key.size();
        return text.replace(from, value_end(text, from) - from, value);
    };
    auto without = [&](std::string_view member) {
        auto text = bare;
        auto key = "\"" + std::string(member) + "\":";
        auto at = text.find(key);
        return text.erase(at, value_end(text, at + key.size()) + 1 - at);
    };

    auto skills_missing = read<RunnerJob>(without("skills"));
    ASSERT_TRUE(skills_missing);
    EXPECT_TRUE(skills_missing->skills.empty());
    auto servers_missing = read<RunnerJob>(without("mcp_servers"));
    ASSERT_TRUE(servers_missing);
    EXPECT_TRUE(servers_missing->mcp_servers.is_null());
    auto unknown = read<RunnerJob>(with("from_a_newer_server", R"({"x":[1]})"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, bare_job());
    EXPECT_EQ(read<RunnerJob>(with("system_prompt", "null")).value(), read<RunnerJob>(without("system_prompt")).value());

    struct Case {
        std::string in;
        std::string reason;
    } refused[] = {
        {without("mcp_token"), "missing field \"mcp_token\""},
        {without("workspace"), "missing field \"workspace\""},
        {with("skills", "null"), "expected an array, found null"},
        {with("environment", "null"), "expected an object, found null"},
        {with("max_turns", "4294967296"), "expected an integer from 0 to 4294967295, found 4294967296"},
        {with("lease_id", R"("11111111000040008000111111111111")"), "expected a UUID, found a string that is not one"},
        {with("context_sent", R"({"skills":null})"), "expected a string, found null"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.reason);
        auto r = read<RunnerJob>(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().reason, c.reason);
    }
}

}  // namespace
}  // namespace nubo::runners
