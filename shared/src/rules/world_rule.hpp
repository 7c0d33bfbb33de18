#pragma once
// A world rule: a standing instruction of a person or an organisation for their agents, and the
// store's operations on the rules a person may reach.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}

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

    static WorldRule from_row(const core::db::Row& row);
    // The members in field order; model only when pinned.
    void write_json(core::json::ObjectWriter& w) const;
};

inline constexpr std::string_view kRuleGone = "That rule is gone.";
inline constexpr std::string_view kAllowNoModel = "Approved actions cannot pin a model.";
inline constexpr std::string_view kReposOnlyAllow = "Only approved actions can name repositories for pull request actions.";

// A rule is within a person's reach when it is theirs, or an organisation rule of `org`: the
// organisation they administer, none otherwise.
// The organisation's rules and the person's own that have no organisation or this one, by
// position, then age.
Result<std::vector<WorldRule>> list_rules_in(core::db::Session& s, const Uuid& user, const std::optional<Uuid>& org);
// The enabled rules an agent of this person (none: an agent without an owner) in this
// organisation follows, in the same order.
Result<std::vector<WorldRule>> rules_for_in(core::db::Session& s, const std::optional<Uuid>& user,
                                            const std::optional<Uuid>& org);
// A rule after every existing one: the person's (`user`), or, without one, the organisation's.
Result<WorldRule> create_rule_in(core::db::Session& s, const std::optional<Uuid>& user, const std::string& scope,
                                 const std::string& body, const std::optional<Uuid>& org);

// A change of a rule's text, scope and switch, then its pinned model (`model`: given, and a pin or
// none to clear it) and its repositories; the kind tests see the scope after the change. A
// refusal (kRuleGone, kAllowNoModel, kReposOnlyAllow) leaves the rule as it was.
struct RuleChange {
    std::optional<std::string> scope;
    std::optional<std::string> body;
    std::optional<bool> enabled;
    std::optional<std::optional<nlohmann::json>> model;
    std::optional<std::vector<std::string>> github_repos;
};
Result<WorldRule> change_rule_in(core::db::Session& s, const Uuid& id, const Uuid& user, const std::optional<Uuid>& org,
                                 const RuleChange& change);
// Whether a rule in reach was deleted.
Result<bool> delete_rule_in(core::db::Session& s, const Uuid& id, const Uuid& user, const std::optional<Uuid>& org);

}  // namespace nubo::rules
