#include "shared/src/backends/backends.hpp"

#include "core/env.hpp"
#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nubo::backends {

bool model_name_allowed(std::string_view model) {
    if (model.starts_with('-')) return false;
    for (std::size_t i = 0; i < model.size();) {
        auto c = core::text::next_code_point(model, i);
        if (c == 0xFFFD || core::text::is_white_space(c) || core::text::is_control(c)) return false;
    }
    return true;
}

bool is_agent_cli(std::string_view name) { return std::ranges::find(kNames, name) != kNames.end(); }

bool opencode_enabled() {
    auto value = core::env::get("WORLD_ENABLE_OPENCODE");
    if (!value) return false;
    auto v = core::text::lower_ascii(core::text::trim(*value));
    return v == "1" || v == "on" || v == "yes" || v == "true";
}

bool enabled_here(std::string_view name) { return name != "opencode" || opencode_enabled(); }

bool runner_offers_opencode(const nlohmann::json& capabilities) {
    if (!capabilities.is_object()) return false;
    auto backends = capabilities.find("backends");
    if (backends == capabilities.end() || !backends->is_object()) return false;
    auto opencode = backends->find("opencode");
    return opencode != backends->end() && opencode->is_boolean() && opencode->get<bool>();
}

bool listed_missing(std::string_view name, const nlohmann::json& capabilities) {
    if (!capabilities.is_object()) return false;
    auto backends = capabilities.find("backends");
    if (backends == capabilities.end() || !backends->is_object()) return false;
    auto entry = backends->find(name);
    return entry != backends->end() && entry->is_boolean() && !entry->get<bool>();
}

bool allowed_on(std::string_view name, const nlohmann::json* capabilities) {
    if (!capabilities) return enabled_here(name);
    return name != "opencode" || runner_offers_opencode(*capabilities);
}

std::vector<std::string_view> agent_clis_here() {
    std::vector<std::string_view> out;
    for (auto name : kNames)
        if (enabled_here(name)) out.push_back(name);
    return out;
}

std::string cli_list_here() {
    auto names = agent_clis_here();
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out;
}

}  // namespace nubo::backends
