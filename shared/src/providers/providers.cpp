#include "shared/src/providers/providers.hpp"

#include "core/env.hpp"
#include "core/text.hpp"

#include <array>

namespace nubo::providers {

namespace {

constexpr std::array<std::string_view, 1> kOpenAiAliases = {"CODEX_API_KEY"};

constexpr std::array<Provider, 8> kCatalogue = {{
    {"openai", "OpenAI", "OPENAI_API_KEY", kOpenAiAliases, "Codex agents on cloud devices",
     "https://platform.openai.com/api-keys", "starts with sk-", "sk-", true},
    {"anthropic", "Anthropic", "ANTHROPIC_API_KEY", {}, "Claude agents on cloud devices, billed to your API account",
     "https://console.anthropic.com/settings/keys", "starts with sk-ant-", "sk-ant-", true},
    {"claude_subscription", "Claude subscription", "CLAUDE_CODE_OAUTH_TOKEN", {},
     "Claude agents on cloud devices, on your Claude plan (run claude setup-token)",
     "https://docs.anthropic.com/en/docs/claude-code/setup", "starts with sk-ant-oat", "sk-ant-oat", false},
    {"openrouter", "OpenRouter", "OPENROUTER_API_KEY", {}, "OpenCode and OpenRouter models in omp",
     "https://openrouter.ai/keys", "starts with sk-or-", "sk-or-", true},
    {"fal", "fal", "FAL_KEY", {}, "Live voice and fal models in omp", "https://fal.ai/dashboard/keys",
     "looks like id:secret", "", true},
    {"xai", "xAI", "XAI_API_KEY", {}, "Grok models", "https://console.x.ai", "starts with xai-", "xai-", true},
    {"gemini", "Google Gemini", "GEMINI_API_KEY", {}, "Gemini models", "https://aistudio.google.com/apikey",
     "starts with AIza", "AIza", true},
    {"wispr", "Wispr Flow", "WISPR_API_KEY", {},
     "Dictation with Wispr Flow from the microphone and the dictation shortcut", "https://platform.wisprflow.ai",
     "comes from the Wispr Flow developer platform", "", true},
}};

}  // namespace

std::span<const Provider> catalogue() { return kCatalogue; }

std::vector<std::string_view> env_names(std::span<const Provider> table) {
    std::vector<std::string_view> out;
    for (const auto& p : table) {
        out.push_back(p.env);
        out.insert(out.end(), p.aliases.begin(), p.aliases.end());
    }
    return out;
}

std::vector<std::string> with_env_names(std::vector<std::string> names, std::span<const Provider> table) {
    for (auto name : env_names(table)) names.emplace_back(name);
    return names;
}

std::vector<std::string> shell_patterns(std::span<const std::string> names, std::span<const std::string> exact,
                                        std::span<const std::string> prefixes,
                                        std::span<const std::string> more_prefixes,
                                        const std::map<std::string, std::string>& keep,
                                        std::span<const Provider> table) {
    std::vector<std::string> out;
    auto add_unless_kept = [&](std::string_view name) {
        if (!keep.contains(std::string(name))) out.emplace_back(name);
    };
    for (auto name : env_names(table)) add_unless_kept(name);
    for (const auto& name : names) add_unless_kept(name);
    out.insert(out.end(), exact.begin(), exact.end());
    for (const auto* list : {&prefixes, &more_prefixes}) {
        for (const auto& prefix : *list) out.push_back(prefix + "*");
    }
    return out;
}

std::optional<std::string> server_value(const char* name) { return core::env::trimmed(name); }

bool share_server_keys() {
    auto value = core::env::get("WORLD_SHARE_SERVER_KEYS");
    if (!value) return true;
    auto v = core::text::trim(*value);
    return !(v == "0" || v == "no" || v == "off" || v == "false");
}

std::vector<std::string> server_key_names(std::span<const Provider> table) {
    std::vector<std::string> names;
    if (!share_server_keys()) return names;
    for (const auto& p : table) {
        std::string env(p.env);
        if (server_value(env.c_str())) names.push_back(std::move(env));
    }
    return names;
}

}  // namespace nubo::providers
