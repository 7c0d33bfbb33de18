// The job envelope and its member records: what is written, what is left out, what is refused.
#include "shared/src/runners/job.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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

// The job a server sends with its seventeen required members only, one member a line.
std::string required_job() {
    std::ifstream in(NUBO_SHARED_TESTS_DIR "/runners/fixtures/job_required.json");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture with the line of `key` gone (and no comma left dangling).
std::string drop(std::string text, std::string_view key) {
    auto at = text.find("\n  \"" + std::string(key) + "\":");
    text.erase(at, text.find('\n', at + 1) - at);
    if (auto dangling = text.find(",\n}"); dangling != std::string::npos) text.erase(dangling, 1);
    return text;
}

// The fixture with `key` set to `value`: on its own line where it is, else on a new first line.
std::string set(std::string text, std::string_view key, std::string_view value) {
    auto name = "\"" + std::string(key) + "\": ";
    auto at = text.find("\n  " + name);
    if (at == std::string::npos) return text.insert(1, "\n  " + name + std::string(value) + ",");
    auto from = at + 3 + name.size();
    auto end = text.find('\n', from);
    if (text[end - 1] == ',') --end;
    return text.replace(from, end - from, value);
}

TEST(RunnerJob, TheRequiredMembersAloneRead) {
    auto job = read<RunnerJob>(required_job());
    ASSERT_TRUE(job) << job.error().message();
    EXPECT_EQ(job->kind, "turn");
    EXPECT_TRUE(job->lean);
    EXPECT_EQ(job->max_turns, 40u);
    EXPECT_TRUE(job->mcp_servers.is_null());
    EXPECT_FALSE(job->is_private || job->world_tools || job->room_answer || job->metered || job->compact_first ||
                 job->tool_timing);
    EXPECT_FALSE(job->system_prompt || job->live_sessions || job->publish || job->command_rules || job->setup_scan ||
                 job->pr_action || job->workspace.repo);
    EXPECT_TRUE(job->skills.empty() && job->environment.empty() && job->images.empty() && job->files.empty() &&
                job->context_sent.empty());
}

TEST(RunnerJob, ARefusedMemberRefusesTheWholeJob) {
    auto job = required_job();
    struct Case {
        std::string in;
        std::string message;
    } refused[] = {
        {drop(job, "fast"), "$: missing field \"fast\" at line 1, column 1"},
        {drop(drop(job, "kind"), "mcp_token"), "$: missing field \"kind\" at line 1, column 1"},
        {set(job, "max_turns", "4294967296"),
         "$.max_turns: expected an integer from 0 to 4294967295, found 4294967296 at line 15, column 16"},
        {set(job, "max_turns", "-1"), "$.max_turns: expected an integer from 0 to 4294967295, found -1 at line 15, column 16"},
        {set(job, "max_turns", "5.0"), "$.max_turns: expected an integer, found 5.0 at line 15, column 16"},
        {set(job, "timeout_secs", "1e3"), "$.timeout_secs: expected an integer, found 1000.0 at line 16, column 19"},
        {std::string(job).insert(1, "\n  \"fork\": false,"), "$.fork: duplicate field `fork` at line 14, column 3"},
        {set(job, "environment", "null"), "$.environment: expected an object, found null at line 2, column 18"},
        {set(job, "lease_id", "7"), "$.lease_id: expected a UUID string, found an integer at line 2, column 15"},
        {set(job, "lease_id", R"("lease-1")"),
         "$.lease_id: expected a UUID, found a string that is not one at line 2, column 15"},
        {set(job, "workspace", R"({"create": false})"), "$.workspace: missing field \"key\" at line 11, column 16"},
        {set(job, "workspace", R"({"key": "k"})"), "$.workspace: missing field \"create\" at line 11, column 16"},
        {set(job, "skills", R"([{"name": "s"}])"), "$.skills[0]: missing field \"body\" at line 2, column 14"},
        {set(job, "images", R"([{"id": "x", "name": "n", "mime_type": "image/png", "data_base64": ""}])"),
         "$.images[0].id: expected a UUID, found a string that is not one at line 2, column 21"},
        {set(job, "images", R"(["x.png"])"), "$.images[0]: expected an object, found a string at line 2, column 14"},
        {set(job, "publish", R"({"repo":"a/b","branch":"x","base_branch":"m","commit_message":"c","pr_body":"b"})"),
         "$.publish: missing field \"pr_title\" at line 2, column 14"},
        {set(job, "publish", R"({"repo":"a/b","base_branch":"m","commit_message":"c","pr_title":"t"})"),
         "$.publish: missing field \"branch\" at line 2, column 14"},
        {set(job, "publish", R"({"pr_number":"42","repo":"a/b"})"),
         "$.publish.pr_number: expected an integer, found a string at line 2, column 27"},
        {set(job, "unknown", "[1,}"), "$.unknown[1]: unexpected character '}', expected a value at line 2, column 17"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.in);
        auto r = read<RunnerJob>(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message().substr(0, c.message.size()), c.message);
    }
}

TEST(RunnerJob, NullAbsentAndEmptyMembers) {
    auto job = required_job();
    auto read_with = [&](std::string_view key, std::string_view value) {
        auto r = read<RunnerJob>(set(job, key, value));
        EXPECT_TRUE(r) << key << ": " << r.error().message();
        return r.value_or(RunnerJob{});
    };
    EXPECT_EQ(read_with("max_turns", "4294967295").max_turns, 4294967295u);
    EXPECT_EQ(read_with("system_prompt", "null").system_prompt, std::nullopt);
    EXPECT_EQ(read_with("live_sessions", "null").live_sessions, std::nullopt);
    EXPECT_EQ(read_with("live_sessions", "[]").live_sessions, std::vector<std::string>{});
    EXPECT_EQ(read_with("publish", "null").publish, std::nullopt);
    EXPECT_FALSE(read_with("mcp_servers", "null").mcp_servers.is_object());
    EXPECT_EQ(read_with("unknown", R"({"a": [1, {"b": null}]})"), read<RunnerJob>(job).value());

    auto workspace = read_with("workspace", R"({"key": "k", "repo": null, "create": true})").workspace;
    EXPECT_EQ(workspace, (RunnerWorkspace{"k", std::nullopt, std::nullopt, std::nullopt, true}));
    auto skills = read_with("skills", R"([{"name": "c", "body": "3"}, {"name": "a", "body": "1"}, {"name": "b", "body": "2"}])");
    EXPECT_EQ(skills.skills, (std::vector<RunnerSkill>{{"c", "3"}, {"a", "1"}, {"b", "2"}}));
    // Attachments are carried as given: their content is checked where the job runs.
    auto files = read_with("files", R"([{"id": "77777777-0000-4000-8000-777777777777", "name": "n",)"
                                    R"( "mime_type": "text/plain", "data_base64": "not base64!", "seen": {}}])");
    EXPECT_EQ(files.files, (std::vector<RunnerFile>{{id('7'), "n", "text/plain", "not base64!"}}));

    const std::string publish =
        R"({"repo":"a/b","branch":"nubo/x","base_branch":"main","commit_message":"m","pr_title":"t","pr_body":"b")";
    EXPECT_EQ(read_with("publish", publish + "}").publish,
              (RunnerPublish{"a/b", "nubo/x", std::nullopt, "main", "m", "t", "b"}));
    EXPECT_EQ(read_with("publish", publish + R"(,"pr_number":null,"later":1})").publish->pr_number, std::nullopt);
    EXPECT_EQ(read_with("publish", publish + R"(,"pr_number":42})").publish->pr_number, 42);
    EXPECT_FALSE(read<RunnerJob>(set(job, "publish", publish + R"(,"pr_number":9223372036854775808})")));
}

}  // namespace
}  // namespace nubo::runners
