#pragma once
// A world rule: a standing instruction of a person or an organisation for their agents.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::rules {

struct WorldRule {
    Uuid id{};
    std::optional<Uuid> user_id{};  // none for an organisation's rule
    std::string scope{};            // "all", "talk", "work" or "allow" (the person's standing approvals)
    std::string body{};
    bool enabled = true;
    std::int32_t position = 0;
    Timestamp created_at{};
    Timestamp updated_at{};
    std::vector<std::string> github_repos{};  // on "allow" rules: repositories pull-request actions may name
    std::optional<nlohmann::json> model{};    // on other rules: a pinned model choice
};

}  // namespace nubo::rules
