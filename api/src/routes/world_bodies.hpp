#pragma once
// The request bodies of the world item, agent schedule and world rule routes.
#include "core/json/reader.hpp"
#include "core/time.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nubo::routes::world_bodies {

// A new list: its title and first entries.
struct NewListBody {
    std::string title{};
    std::vector<std::string> items{};

    static NewListBody read_json(core::json::Reader& r);
};

// A change of a world item; null counts as not given.
struct ItemPatch {
    std::optional<std::string> name{};
    std::optional<nlohmann::json> data{};
    std::optional<std::string> status{};
    bool group = false;

    static ItemPatch read_json(core::json::Reader& r);
};

struct CreateSchedule {
    std::string name{};
    std::string prompt{};
    std::optional<std::string> cron_expression{};
    std::optional<Timestamp> run_at{};
    std::optional<std::string> kind{};

    static CreateSchedule read_json(core::json::Reader& r);
};

struct ScheduleToggle {
    std::optional<std::string> prompt{};
    std::optional<std::string> cron_expression{};
    std::optional<bool> enabled{};

    static ScheduleToggle read_json(core::json::Reader& r);
};

struct CreateRule {
    std::string body{};
    std::optional<std::string> scope{};
    bool global = false;

    static CreateRule read_json(core::json::Reader& r);
};

struct UpdateRule {
    std::optional<std::string> body{};
    std::optional<std::string> scope{};
    std::optional<nlohmann::json> model{};  // null counts as not given
    std::optional<bool> enabled{};
    std::optional<std::vector<std::string>> github_repos{};

    static UpdateRule read_json(core::json::Reader& r);
};

}  // namespace nubo::routes::world_bodies
