// The omp configuration of an agent: checked on the way in, stored as given, shown with its
// secrets hidden and resolved against the agent's keys.
#include "shared/src/omp_config/omp_config.hpp"

#include "core/tests/support/log_capture.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::omp_config {
namespace {

using testing::record_test::ok;

constexpr std::string_view kConfig = R"(providers:
  openrouter:
    baseUrl: https://u:p@openrouter.example/api?k=v
    apiKey: ${secret:OPENROUTER_API_KEY}
    headers:
      X-Team: blue
    models:
      - id: m1
        name: Model one
  local:
    api_key: sk-literal
    port: 8080
    note: 'plain words'
)";

TEST(OmpConfig, Refusals) {
    const struct {
        std::string text, error;
    } cases[] = {
        {std::string(65'537, 'a'), "the config is larger than 64 KB"},
        {std::string("providers: {a: {}}\n\0", 20), "the config contains a NUL byte"},
        {"", "the config must be a YAML mapping with a providers section"},
        {"- a\n", "the config must be a YAML mapping with a providers section"},
        {"models: []\n", "the config needs a providers mapping"},
        {"providers: {}\n", "the config needs a providers mapping"},
        {"providers:\n  \"${secret:A}\": {}\n", "secret references are not allowed in keys"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.text);
        ASSERT_FALSE(parsed) << c.error;
        EXPECT_EQ(parsed.error().message(), c.error);
    }
    EXPECT_TRUE(parse("providers: [").error().message().starts_with("the config is not valid YAML: "));
    EXPECT_FALSE(parse("providers:\n  a:\n    k: ${secret:A\n"));
}

TEST(OmpConfig, NamesMaskingAndGrantedValues) {
    EXPECT_EQ(ok(secret_names(kConfig)), (std::set<std::string>{"OPENROUTER_API_KEY"}));

    auto shown = ok(masked(kConfig));
    EXPECT_TRUE(shown.hidden);
    auto tree = ok(parse(shown.text));  // written out as YAML that reads back
    const auto* openrouter = tree.find("providers")->find("openrouter");
    EXPECT_EQ(openrouter->find("baseUrl")->text, "https://***@openrouter.example/api?k=***");
    EXPECT_EQ(openrouter->find("apiKey")->text, "${secret:OPENROUTER_API_KEY}");
    EXPECT_EQ(openrouter->find("headers")->find("X-Team")->text, "***");
    EXPECT_EQ(openrouter->find("models")->items[0].find("name")->text, "Model one");
    const auto* local = tree.find("providers")->find("local");
    EXPECT_EQ(local->find("api_key")->text, "***");
    EXPECT_EQ(local->find("port")->text, "8080");
    EXPECT_EQ(local->find("port")->style, core::yaml::ScalarStyle::plain);
    EXPECT_EQ(local->find("note")->text, "plain words");

    std::string clean = "providers:\n  a:\n    key: ${secret:A}\n";
    auto unchanged = ok(masked(clean));
    EXPECT_FALSE(unchanged.hidden);
    EXPECT_EQ(unchanged.text, clean);

    testing::LogCapture logs;
    auto agent = core::new_uuid();
    auto values = granted_values(agent, {"A", "B", "C"}, {{"C", "c"}, {"A", "a"}, {"Z", "z"}});
    EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{{"A", "a"}, {"C", "c"}}));
    auto logged = logs.with_message("Skipping omp providers whose environment keys are not granted");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].fields["missing"], "B");
    EXPECT_EQ(logged[0].fields["agent_id"], core::to_string(agent));
}

TEST(OmpConfig, OnlyProvidersWhoseKeysAreAllAvailableStay) {
    constexpr std::string_view kTwo = R"(providers:
  granted:
    apiKey: ${secret:A}
  partly:
    apiKey: ${secret:A}
    token: ${secret:B}
defaults:
  model: m1
)";
    auto resolved = ok(resolve_available(kTwo, {{"A", "a-value"}}));
    EXPECT_EQ(resolved.missing, (std::set<std::string>{"B"})) << "an available key of a dropped provider is not missing";
    EXPECT_NE(resolved.text.find("granted:"), std::string::npos) << resolved.text;
    EXPECT_NE(resolved.text.find("a-value"), std::string::npos) << resolved.text;
    EXPECT_EQ(resolved.text.find("partly"), std::string::npos) << resolved.text;
    EXPECT_NE(resolved.text.find("model: m1"), std::string::npos) << resolved.text;
}

class OmpStore : public testing::record_test::RecordTest {};

TEST_F(OmpStore, StoredAsGivenAndRemoved) {
    auto agent = make_.agent({.owner = user()});
    std::string first = "providers:\n  a: {}\n# mine\n";
    ok(set_omp_config_in(db_, agent, first));
    ok(set_omp_config_in(db_, agent, std::string(kConfig)));
    EXPECT_EQ(ok(omp_config_in(db_, agent)), std::string(kConfig));
    EXPECT_FALSE(set_omp_config_in(db_, agent, std::string("providers: {}")));
    EXPECT_EQ(ok(omp_config_in(db_, agent)), std::string(kConfig));
    ok(set_omp_config_in(db_, agent, std::nullopt));
    ok(set_omp_config_in(db_, agent, std::nullopt));
    EXPECT_EQ(ok(omp_config_in(db_, agent)), std::nullopt);
}

}  // namespace
}  // namespace nubo::omp_config
