// Reading a setup scan's Mac, the person's answer to the request card, and the scan prompt.
#include "core/uuid.hpp"
#include "shared/src/setup_scan/device.hpp"
#include "shared/src/setup_scan/scan_answer.hpp"
#include "shared/src/setup_scan/scan_prompt.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace nubo::setup_scan {
namespace {

using nlohmann::json;
using Sources = std::vector<std::string>;

TEST(SetupScanAnswer, NamesAndLists) {
    EXPECT_EQ(ScanRequest::create({"omp"}, 7)->names(), "omp");
    EXPECT_EQ(ScanRequest::create({"cursor", "claude"}, 7)->names(), "Claude Code and Cursor");
    EXPECT_EQ(ScanRequest::create({"omp", "cursor", "codex", "claude"}, 7)->names(),
              "Claude Code, Codex, Cursor and omp");
    EXPECT_EQ(source_label("gemini"), "a CLI");
    EXPECT_EQ(list({}, "and"), "");
    EXPECT_EQ(list({"a", "b", "c"}, "or"), "a, b or c");
}

TEST(SetupScanAnswer, DeclinesAndTicks) {
    for (const char* no : {"Not now", " no. ", "NOPE!!", "later.!", "No thanks!", "cancel"})
        EXPECT_TRUE(is_decline(no)) << no;
    for (const char* yes : {"no way", "no, thanks", "Look at my setup", "", "not now please"})
        EXPECT_FALSE(is_decline(yes)) << yes;

    struct Case {
        const char* answer;
        std::optional<ScanRequest> order;
    };
    const Sources offered = {"claude", "codex"};
    const std::vector<Case> cases = {
        {"- look.claude: true\n- look.codex: false\n- days: last 90 DAYS", ScanRequest{{"claude"}, 90}},
        {"- look.codex: true\r\n  - look.claude: True\n- days: Last 7 days", ScanRequest{{"codex"}, 7}},
        // A later line wins; an unknown window and a source not offered fall away.
        {"- look.omp: true\n- look.claude: false\n- look.claude: true\n- days: forever", ScanRequest{{"claude"}, 30}},
        {"- look.claude:true\nlook.codex: true", std::nullopt},
        {"Not now", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_request(c.answer, offered), c.order) << c.answer;
}

TEST(SetupScanAnswer, TheMacAndItsReader) {
    auto person = core::new_uuid();
    auto mac = [&](json caps, std::string status = "online") {
        runners::RunnerView r;
        r.name = "studio";
        r.platform = "macos";
        r.status = std::move(status);
        r.owner_user_id = person;
        r.capabilities = std::move(caps);
        return r;
    };
    json both = {{"setup_scan", true}, {"backends", {{"omp", true}, {"claude", true}, {"codex", "yes"}}}};
    auto device = device_from(mac(both), person, "codex", "gpt");
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ(device->sources, (Sources{"claude", "omp"}));
    EXPECT_EQ(device->cli + " " + device->model, "claude sonnet");

    json omp_only = {{"setup_scan", true}, {"backends", {{"omp", true}}}};
    EXPECT_EQ(device_from(mac(omp_only), person, "omp", "kimi")->model, "kimi");

    auto linux_box = mac(both);
    linux_box.platform = "linux";
    struct Case {
        std::optional<runners::RunnerView> runner;
        Uuid person;
        std::string refusal;
    };
    const std::vector<Case> refusals = {
        {std::nullopt, person, "Connect your Mac first"},
        {linux_box, person, "I only read your setup on your own Mac"},
        {mac(both), core::new_uuid(), "I only read your setup on your own Mac"},
        {mac(both, "offline"), person, "Your Mac studio is offline. Open the Nubo app on it, then ask me again."},
        {mac({{"backends", {{"claude", true}}}}), person, "Your Mac runs an older Nubo app."},
        {mac(omp_only), person, "Reading your setup needs Claude Code on your Mac."},
    };
    for (const auto& c : refusals) {
        auto refused = device_from(c.runner, c.person, "claude", "opus");
        ASSERT_FALSE(refused) << c.refusal;
        EXPECT_TRUE(refused.error().starts_with(c.refusal)) << refused.error();
    }
}

TEST(SetupScanAnswer, ThePromptNamesTheOrderSeatsAndModels) {
    auto prompt = render_prompt(*ScanRequest::create({"codex", "claude"}, 90),
                                {{"claude", {"opus", "sonnet"}}, {"codex", {"gpt-5"}}});
    EXPECT_TRUE(prompt.starts_with("[setup scan] Your owner asked you to look at how they already work with Claude "
                                   "Code and Codex over the last 90 days and suggest"));
    EXPECT_NE(prompt.find("keys):\n- coder-1: coder\n- coder-2: coder\n- reviewer: reviewer\n\n"), std::string::npos);
    EXPECT_NE(prompt.find("watchers):\n- claude: opus, sonnet\n- codex: gpt-5\n\n"), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("\"text\": \"...\", \"reason\": \"...\"}]\n} setup -->\n"));
    EXPECT_NE(render_prompt(*ScanRequest::create({"omp"}, 7), {}).find("watchers):\n- claude: sonnet\n"),
              std::string::npos);
}

}  // namespace
}  // namespace nubo::setup_scan
