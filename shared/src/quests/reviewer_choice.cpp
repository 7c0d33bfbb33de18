#include "shared/src/quests/reviewer_choice.hpp"

#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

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
    auto m = core::text::trim(model);
    if (m.empty()) return std::unexpected("a reviewer needs a model");
    if (m.starts_with('-')) return std::unexpected("model names cannot start with a dash");
    // The model reaches the back-end's command line as its model option.
    if (!backends::model_name_allowed(m)) return std::unexpected(std::string(backends::kInvalidModelName));
    ReviewerChoice out{std::nullopt, std::string(m)};
    if (cli) {
        auto name = core::text::lower_ascii(core::text::trim(*cli));
        if (!name.empty()) {
            if (!backends::is_agent_cli(name))
                return std::unexpected("unknown reviewer CLI " + name + "; use one of " + known_clis());
            out.cli = std::move(name);
        }
    }
    return out;
}

std::optional<ReviewerChoice> ReviewerChoice::from_value(const nlohmann::json& v) {
    std::optional<std::string> cli;
    std::string model;
    if (v.is_object()) {
        auto m = v.find("model");
        if (m == v.end() || !m->is_string()) return std::nullopt;
        model = m->get<std::string>();
        if (auto c = v.find("cli"); c != v.end() && !c->is_null()) {
            if (!c->is_string()) return std::nullopt;
            cli = c->get<std::string>();
        }
    } else if (v.is_array()) {
        if (v.size() != 2 || !v[1].is_string() || !(v[0].is_string() || v[0].is_null())) return std::nullopt;
        if (v[0].is_string()) cli = v[0].get<std::string>();
        model = v[1].get<std::string>();
    } else {
        return std::nullopt;
    }
    auto made = make(cli, model);
    if (!made) return std::nullopt;
    return std::move(*made);
}

std::optional<ReviewerChoice> ReviewerChoice::from_text(std::string_view text) {
    auto doc = core::json::parse(text);
    if (!doc) return std::nullopt;
    return from_value(doc->value());
}

nlohmann::json ReviewerChoice::to_value() const {
    nlohmann::json out = {{"model", model}};
    if (cli) out["cli"] = *cli;
    return out;
}

std::string ReviewerChoice::label() const { return cli ? *cli + " " + model : model; }

}  // namespace nubo::quests
