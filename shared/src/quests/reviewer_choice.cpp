#include "shared/src/quests/reviewer_choice.hpp"

#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nubo::quests {

namespace {

std::string known_clis() {
    std::string out;
    for (auto name : backends::kNames) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace

std::expected<ReviewerChoice, std::string> ReviewerChoice::make(std::optional<std::string_view> cli,
                                                                std::string_view model) {
    auto trimmed = core::text::trim(model);
    if (trimmed.empty()) return std::unexpected("a reviewer needs a model");
    if (trimmed.starts_with('-')) return std::unexpected("model names cannot start with a dash");
    if (!backends::model_name_allowed(trimmed)) return std::unexpected(std::string(backends::kInvalidModelName));
    ReviewerChoice out{.cli = std::nullopt, .model = std::string(trimmed)};
    if (cli && !core::text::is_blank(*cli)) {
        auto name = core::text::lower(core::text::trim(*cli));
        if (!backends::is_agent_cli(name))
            return std::unexpected(fmt::format("unknown reviewer CLI {}; use one of {}", name, known_clis()));
        out.cli = std::move(name);
    }
    return out;
}

std::optional<ReviewerChoice> ReviewerChoice::from_value(const nlohmann::json& value) {
    std::optional<std::string> cli;
    const nlohmann::json* model = nullptr;
    if (value.is_object()) {
        auto m = value.find("model");
        if (m == value.end()) return std::nullopt;
        model = &*m;
        if (auto c = value.find("cli"); c != value.end() && !c->is_null()) {
            if (!c->is_string()) return std::nullopt;
            cli = c->get<std::string>();
        }
    } else if (value.is_array() && value.size() == 2) {
        if (value[0].is_string()) {
            cli = value[0].get<std::string>();
        } else if (!value[0].is_null()) {
            return std::nullopt;
        }
        model = &value[1];
    } else {
        return std::nullopt;
    }
    if (!model->is_string()) return std::nullopt;
    auto made = make(cli, model->get_ref<const std::string&>());
    if (!made) return std::nullopt;
    return std::move(*made);
}

nlohmann::json ReviewerChoice::to_value() const {
    auto out = nlohmann::json::object();
    if (cli) out["cli"] = *cli;
    out["model"] = model;
    return out;
}

std::string ReviewerChoice::label() const { return cli ? *cli + " " + model : model; }

}  // namespace nubo::quests
