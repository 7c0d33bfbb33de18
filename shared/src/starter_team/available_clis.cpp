#include "shared/src/starter_team/available_clis.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace nubo::starter_team {

namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 5> kRanking = {"claude", "codex", "omp", "cursor", "opencode"};

std::vector<std::string> default_models(std::string_view cli) {
    if (cli == "claude") return {"opus", "sonnet", "haiku"};
    if (cli == "codex") return {"gpt-5.4", "gpt-5.4-mini"};
    if (cli == "omp") return {"fal/kimi-k3", "fal/glm-5.3"};
    return {};
}

std::size_t rank(std::string_view cli) {
    return static_cast<std::size_t>(std::ranges::find(kRanking, cli) - kRanking.begin());
}

void add_cli(std::vector<CliModels>& list, bool opencode, std::string_view name, const std::vector<std::string>& models) {
    if (rank(name) == kRanking.size() || (name == "opencode" && !opencode)) return;
    auto found = std::ranges::find(list, name, &CliModels::cli);
    if (found == list.end()) {
        list.push_back({std::string(name), models});
        return;
    }
    for (const auto& m : models)
        if (std::ranges::find(found->models, m) == found->models.end()) found->models.push_back(m);
}

bool tool_ready(const Json& capabilities, const std::string& backend) {
    auto tools = capabilities.find("tools");
    if (tools == capabilities.end() || !tools->is_object()) return true;
    auto tool = tools->find(backend);
    if (tool == tools->end()) return true;
    if (!tool->is_object()) return false;
    auto installed = tool->find("installed");
    auto signed_in = tool->find("signed_in");
    return installed != tool->end() && *installed == true && !(signed_in != tool->end() && *signed_in == false);
}

std::vector<std::string> reported_models(const Json& capabilities, const std::string& backend) {
    std::vector<std::string> out;
    auto models = capabilities.find("models");
    if (models == capabilities.end() || !models->is_object()) return out;
    auto listed = models->find(backend);
    if (listed == models->end() || !listed->is_array()) return out;
    for (const auto& m : *listed) {
        if (m.is_string()) out.push_back(m.get<std::string>());
        else if (m.is_array() && !m.empty() && m[0].is_string()) out.push_back(m[0].get<std::string>());
    }
    return out;
}

}  // namespace

std::vector<CliModels> available_clis(const std::vector<runners::RunnerView>& runners, bool opencode,
                                      std::string_view cli, std::string_view model) {
    std::vector<CliModels> list;
    for (const auto& runner : runners) {
        if (runner.status != "online") continue;
        auto backends = runner.capabilities.find("backends");
        if (backends == runner.capabilities.end() || !backends->is_object()) continue;
        for (const auto& [name, offered] : backends->items()) {
            if (offered != true || !tool_ready(runner.capabilities, name)) continue;
            add_cli(list, opencode, name, reported_models(runner.capabilities, name));
        }
    }
    if (std::ranges::find(list, cli, &CliModels::cli) == list.end()) add_cli(list, opencode, cli, {});
    for (auto& entry : list) {
        if (entry.models.empty()) entry.models = default_models(entry.cli);
        if (entry.cli == cli && !model.empty() && std::ranges::find(entry.models, model) == entry.models.end())
            entry.models.emplace_back(model);
    }
    std::erase_if(list, [](const CliModels& e) { return e.models.empty(); });
    std::ranges::stable_sort(list, {}, [](const CliModels& e) { return rank(e.cli); });
    return list;
}

}  // namespace nubo::starter_team
