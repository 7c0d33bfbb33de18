#include "agent/src/remote_runner/github_feed/status.hpp"

#include "core/env.hpp"
#include "core/time.hpp"

#include <mutex>

namespace nubo::remote_runner::github_feed {

namespace {

struct Status {
    std::mutex mutex;  // guards value
    std::optional<nlohmann::json> value;
};

Status& status_cell() {
    static Status s;
    return s;
}

}  // namespace

void set_status(bool available, const std::optional<std::string>& login, const std::optional<std::string>& problem) {
    auto checked_at = std::chrono::floor<std::chrono::seconds>(core::now());
    nlohmann::json value = {{"available", available},
                            {"login", login ? nlohmann::json(*login) : nlohmann::json(nullptr)},
                            {"problem", problem ? nlohmann::json(*problem) : nlohmann::json(nullptr)},
                            {"checked_at", core::to_rfc3339(checked_at)}};
    auto& s = status_cell();
    std::lock_guard g(s.mutex);
    s.value = std::move(value);
}

bool switched_off_here() {
    auto setting = core::env::get("WORLD_GITHUB_FEED");
    return setting && (*setting == "0" || *setting == "off" || *setting == "false");
}

nlohmann::json capability() {
    if (switched_off_here()) return nullptr;
    auto& s = status_cell();
    std::lock_guard g(s.mutex);
    return s.value.value_or(nullptr);
}

}  // namespace nubo::remote_runner::github_feed
