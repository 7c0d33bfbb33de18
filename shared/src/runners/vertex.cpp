#include "shared/src/runners/vertex.hpp"

#include "core/text.hpp"
#include "core/yaml/node.hpp"

#include <algorithm>

namespace nubo::runners {

namespace {

constexpr std::string_view kPrefix = "google-vertex/";

const std::string* env_value(const std::map<std::string, std::string>& env, const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? nullptr : &it->second;
}

// Tags play no part: a tagged node is read as the value it tags.
bool scalar_is(const core::yaml::Node* node, std::string_view text) {
    return node && node->is_scalar() && !node->is_null() && node->text == text;
}

}  // namespace

bool vertex_environment_is_configured(std::string_view model, std::optional<std::string_view> models_config,
                                      const std::map<std::string, std::string>& env) {
    if (!model.starts_with(kPrefix)) return false;
    auto id = model.substr(kPrefix.size());
    if (!id.starts_with("gemini-") || id.find('/') != std::string_view::npos) return false;

    const auto* project = env_value(env, "GOOGLE_CLOUD_PROJECT");
    if (!project || core::text::is_blank(*project)) return false;
    const auto* location = env_value(env, "GOOGLE_CLOUD_LOCATION");
    if (!location || *location != "global") return false;
    const auto* credentials = env_value(env, "GOOGLE_APPLICATION_CREDENTIALS");
    if (!credentials || credentials->empty()) return false;

    if (!models_config) return false;
    auto doc = core::yaml::parse(*models_config);
    if (!doc || !*doc) return false;
    const auto* providers = (*doc)->find("providers");
    const auto* vertex = providers && providers->is_mapping() ? providers->find("google-vertex") : nullptr;
    if (!vertex || !vertex->is_mapping()) return false;
    if (!scalar_is(vertex->find("api"), "google-vertex")) return false;
    const auto* headers = vertex->find("headers");
    if (!headers || !headers->is_mapping() || !scalar_is(headers->find("x-goog-user-project"), *project)) return false;
    const auto* models = vertex->find("models");
    if (!models || !models->is_sequence()) return false;
    return std::ranges::any_of(models->items, [&](const core::yaml::Node& entry) {
        return entry.is_mapping() && scalar_is(entry.find("id"), id);
    });
}

}  // namespace nubo::runners
