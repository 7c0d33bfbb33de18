#include "shared/src/omp_config/omp_config.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/yaml/json.hpp"
#include "core/yaml/write.hpp"
#include "shared/src/environment/secret_refs.hpp"
#include "shared/src/kit/masking.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace nubo::omp_config {

namespace {

using core::db::Session;
using core::yaml::Node;

constexpr std::size_t kMostBytes = 65'536;
constexpr std::string_view kLogTarget = "omp_config";
constexpr std::string_view kTooLarge = "the config is larger than 64 KB";
constexpr std::string_view kNul = "the config contains a NUL byte";
constexpr std::string_view kNotYaml = "the config is not valid YAML: ";
constexpr std::string_view kNotMapping = "the config must be a YAML mapping with a providers section";
constexpr std::string_view kNoProviders = "the config needs a providers mapping";
constexpr std::string_view kKeyReference = "secret references are not allowed in keys";

constexpr std::string_view kRead = "SELECT config FROM agent_omp_configs WHERE agent_id = $1";
constexpr std::string_view kStore = R"sql(
    INSERT INTO agent_omp_configs (agent_id, config) VALUES ($1, $2)
    ON CONFLICT (agent_id) DO UPDATE SET config = EXCLUDED.config, updated_at = NOW())sql";
constexpr std::string_view kRemove = "DELETE FROM agent_omp_configs WHERE agent_id = $1";

Result<void> refuse(std::string sentence) { return fail(Error::refusal(std::move(sentence))); }

// A scalar that reads as text (not a number, boolean or null).
bool text_value(const Node& node) { return node.is_scalar() && core::yaml::to_json(node).is_string(); }

// Calls `visit` with every text value and the key and parent key it stands under.
using Visit = std::function<Result<void>(Node&, const std::optional<std::string>&, const std::optional<std::string>&)>;
Result<void> walk(Node& node, const std::optional<std::string>& key, const std::optional<std::string>& parent,
                  const Visit& visit) {
    if (node.is_mapping()) {
        for (auto& e : node.entries) {
            std::optional<std::string> name;
            if (e.key.is_scalar()) name = e.key.text;
            NUBO_TRY(walk(e.value, name, key, visit));
        }
    } else if (node.is_sequence()) {
        for (auto& item : node.items) NUBO_TRY(walk(item, key, parent, visit));
    } else if (text_value(node)) {
        NUBO_TRY(visit(node, key, parent));
    }
    return {};
}

Result<void> check_keys(const Node& node) {
    for (const auto& e : node.entries) {
        if (e.key.is_scalar() && e.key.text.find(environment::kSecretMarker) != std::string::npos)
            return refuse(std::string(kKeyReference));
        NUBO_TRY(check_keys(e.value));
    }
    for (const auto& item : node.items) NUBO_TRY(check_keys(item));
    return {};
}

Result<void> collect(Node& root, std::set<std::string>& names) {
    return walk(root, std::nullopt, std::nullopt, [&](Node& value, const auto&, const auto&) -> Result<void> {
        auto found = environment::reference_names(value.text);
        if (!found) return refuse(found.error());
        names.insert(found->begin(), found->end());
        return {};
    });
}

std::string squeezed_lower(std::string_view key) {
    std::string out;
    for (char c : core::text::lower_ascii(key))
        if (c != '-' && c != '_') out += c;
    return out;
}

// What a text value is shown as.
std::string hidden(const std::string& value, const std::optional<std::string>& key,
                   const std::optional<std::string>& parent) {
    if (value.find(environment::kSecretMarker) != std::string::npos) return value;
    if (parent && core::text::lower_ascii(*parent) == "headers") return std::string(kit::kHidden);
    if (key) {
        auto squeezed = squeezed_lower(*key);
        for (std::string_view end : {"key", "token", "secret", "password", "authorization"})
            if (squeezed.ends_with(end)) return std::string(kit::kHidden);
        if (core::text::lower_ascii(*key).ends_with("url")) return kit::mask_url(value);
    }
    if (kit::looks_secret(value)) return kit::mask_text(value);
    return value;
}

// Every reference in the text values replaced by its available value; the first one that cannot be
// is the error, with the values before it already replaced.
Result<void> resolve_tree(Node& node, const std::map<std::string, std::string>& available) {
    return walk(node, std::nullopt, std::nullopt, [&](Node& value, const auto&, const auto&) -> Result<void> {
        std::string_view rest = value.text;
        if (rest.find(environment::kSecretMarker) == std::string_view::npos) return {};
        std::string out;
        for (auto at = rest.find(environment::kSecretMarker); at != std::string_view::npos;
             at = rest.find(environment::kSecretMarker)) {
            out += rest.substr(0, at);
            rest.remove_prefix(at + environment::kSecretMarker.size());
            auto close = rest.find('}');
            if (close == std::string_view::npos) return fail(Error("invalid environment secret reference"));
            auto name = std::string(rest.substr(0, close));
            auto found = available.find(name);
            if (found == available.end())
                return fail(Error("environment key " + name + " in the omp model config is not granted to this agent"));
            out += found->second;
            rest.remove_prefix(close + 1);
        }
        out += rest;
        value.text = std::move(out);
        return {};
    });
}

// The unit with its references resolved, or none with the names it still needs added to `missing`.
Result<std::optional<Node>> resolved_unit(Node unit, const std::map<std::string, std::string>& available,
                                          std::set<std::string>& missing) {
    if (resolve_tree(unit, available)) return std::optional<Node>(std::move(unit));
    NUBO_TRY(collect(unit, missing));
    return std::optional<Node>{};
}

}  // namespace

Result<Resolved> resolve_available(std::string_view text, const std::map<std::string, std::string>& available) {
    auto root = NUBO_TRY(parse(text));
    Resolved out;
    Node kept = root;
    kept.entries.clear();
    for (auto& entry : root.entries) {
        if (entry.key.is_scalar() && entry.key.text == "providers" && entry.value.is_mapping()) {
            Node providers = entry.value;
            providers.entries.clear();
            for (auto& provider : entry.value.entries)
                if (auto value = NUBO_TRY(resolved_unit(std::move(provider.value), available, out.missing)))
                    providers.entries.push_back({std::move(provider.key), std::move(*value)});
            kept.entries.push_back({std::move(entry.key), std::move(providers)});
            continue;
        }
        if (auto value = NUBO_TRY(resolved_unit(std::move(entry.value), available, out.missing)))
            kept.entries.push_back({std::move(entry.key), std::move(*value)});
    }
    for (const auto& [name, value] : available) out.missing.erase(name);
    out.text = core::yaml::write(kept);
    return out;
}

Result<Node> parse(std::string_view text) {
    if (text.size() > kMostBytes) return fail(Error::refusal(std::string(kTooLarge)));
    if (text.find('\0') != std::string_view::npos) return fail(Error::refusal(std::string(kNul)));
    auto parsed = core::yaml::parse(text);
    if (!parsed) return fail(Error::refusal(std::string(kNotYaml) + parsed.error().message()));
    if (!*parsed || !(*parsed)->is_mapping()) return fail(Error::refusal(std::string(kNotMapping)));
    auto root = std::move(**parsed);
    const Node* providers = root.find("providers");
    if (!providers || !providers->is_mapping() || providers->entries.empty())
        return fail(Error::refusal(std::string(kNoProviders)));
    NUBO_TRY(check_keys(root));
    std::set<std::string> names;
    NUBO_TRY(collect(root, names));
    return root;
}

Result<std::set<std::string>> secret_names(std::string_view text) {
    auto root = NUBO_TRY(parse(text));
    std::set<std::string> names;
    NUBO_TRY(collect(root, names));
    return names;
}

Result<Masked> masked(std::string_view text) {
    auto root = NUBO_TRY(parse(text));
    bool changed = false;
    NUBO_TRY(walk(root, std::nullopt, std::nullopt, [&](Node& value, const auto& key, const auto& parent) -> Result<void> {
        auto shown = hidden(value.text, key, parent);
        if (shown == value.text) return {};
        value.text = std::move(shown);
        value.style = core::yaml::ScalarStyle::double_quoted;
        changed = true;
        return {};
    }));
    if (!changed) return Masked{std::string(text), false};
    return Masked{core::yaml::write(root), true};
}

std::vector<std::pair<std::string, std::string>> granted_values(const Uuid& agent, const std::set<std::string>& names,
                                                                 const std::map<std::string, std::string>& granted) {
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> missing;
    for (const auto& name : names) {
        if (auto found = granted.find(name); found != granted.end()) values.emplace_back(name, found->second);
        else missing.push_back(name);
    }
    if (!missing.empty())
        core::log::warn(kLogTarget, kProvidersSkipped,
                        {{"agent_id", core::to_string(agent)}, {"missing", fmt::format("{}", fmt::join(missing, ", "))}});
    return values;
}

Result<std::optional<std::string>> omp_config_in(Session& s, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kRead, agent));
    if (!row) return std::optional<std::string>{};
    return std::optional(row->get<std::string>("config"));
}

Result<void> set_omp_config_in(Session& s, const Uuid& agent, const std::optional<std::string>& config) {
    if (!config) {
        NUBO_TRY(s.exec(kRemove, agent));
        return {};
    }
    NUBO_TRY(parse(*config));
    NUBO_TRY(s.exec(kStore, agent, *config));
    return {};
}

}  // namespace nubo::omp_config
