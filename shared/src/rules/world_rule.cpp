#include "shared/src/rules/world_rule.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"

namespace nubo::rules {

namespace {

using core::db::Session;


constexpr std::string_view kList = R"sql(
    SELECT id, user_id, scope, body, enabled, position, created_at, updated_at, github_repos, model
      FROM world_rules
     WHERE (user_id IS NULL AND org_id = $2) OR (user_id = $1 AND (org_id IS NULL OR org_id = $2))
     ORDER BY position, created_at)sql";

constexpr std::string_view kFollowed = R"sql(
    SELECT id, user_id, scope, body, enabled, position, created_at, updated_at, github_repos, model
      FROM world_rules
     WHERE enabled AND ((user_id IS NULL AND org_id = $2) OR (user_id = $1 AND (org_id IS NULL OR org_id = $2)))
     ORDER BY position, created_at)sql";

constexpr std::string_view kCreate = R"sql(
    INSERT INTO world_rules (user_id, scope, body, position, org_id)
    VALUES ($1, $2, $3, COALESCE((SELECT MAX(position) FROM world_rules), 0) + 10,
            CASE WHEN $1::uuid IS NULL THEN $4::uuid END)
    RETURNING id, user_id, scope, body, enabled, position, created_at, updated_at, github_repos, model)sql";

constexpr std::string_view kUpdate = R"sql(
    UPDATE world_rules
       SET scope = COALESCE($3, scope), body = COALESCE($4, body), enabled = COALESCE($5, enabled), updated_at = NOW()
     WHERE id = $1 AND (user_id = $2 OR (user_id IS NULL AND org_id = $6))
     RETURNING id, user_id, scope, body, enabled, position, created_at, updated_at, github_repos, model)sql";

constexpr std::string_view kSetModel = R"sql(
    UPDATE world_rules SET model = $4, updated_at = NOW()
     WHERE id = $1 AND scope <> 'allow' AND (user_id = $2 OR (user_id IS NULL AND org_id = $3))
     RETURNING id, user_id, scope, body, enabled, position, created_at, updated_at, github_repos, model)sql";

constexpr std::string_view kSetRepos = R"sql(
    UPDATE world_rules SET github_repos = $4, updated_at = NOW()
     WHERE id = $1 AND scope = 'allow' AND (user_id = $2 OR (user_id IS NULL AND org_id = $3))
     RETURNING id, user_id, scope, body, enabled, position, created_at, updated_at, github_repos, model)sql";

constexpr std::string_view kDelete =
    "DELETE FROM world_rules WHERE id = $1 AND (user_id = $2 OR (user_id IS NULL AND org_id = $3))";

Error refused(std::string_view sentence) { return Error::refusal(std::string(sentence)); }

}  // namespace

WorldRule WorldRule::from_row(const core::db::Row& row) {
    return WorldRule{
        .id = row.get<Uuid>("id"),
        .user_id = row.get_opt<Uuid>("user_id"),
        .scope = row.get<std::string>("scope"),
        .body = row.get<std::string>("body"),
        .enabled = row.get<bool>("enabled"),
        .position = row.get<std::int32_t>("position"),
        .created_at = row.get<Timestamp>("created_at"),
        .updated_at = row.get<Timestamp>("updated_at"),
        .github_repos = row.get<std::vector<std::string>>("github_repos"),
        .model = row.get_opt<nlohmann::json>("model"),
    };
}

void WorldRule::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("user_id", user_id)
        .field("scope", scope)
        .field("body", body)
        .field("enabled", enabled)
        .field("position", position)
        .field("created_at", created_at)
        .field("updated_at", updated_at)
        .field("github_repos", github_repos)
        .field_if_some("model", model);
}

Result<std::vector<WorldRule>> list_rules_in(Session& s, const Uuid& user, const std::optional<Uuid>& org) {
    std::vector<WorldRule> out;
    for (auto row : NUBO_TRY(s.query(kList, user, org))) out.push_back(WorldRule::from_row(row));
    return out;
}

Result<std::vector<WorldRule>> rules_for_in(Session& s, const std::optional<Uuid>& user,
                                            const std::optional<Uuid>& org) {
    std::vector<WorldRule> out;
    for (auto row : NUBO_TRY(s.query(kFollowed, user, org))) out.push_back(WorldRule::from_row(row));
    return out;
}

Result<WorldRule> create_rule_in(Session& s, const std::optional<Uuid>& user, const std::string& scope,
                                 const std::string& body, const std::optional<Uuid>& org) {
    return WorldRule::from_row(NUBO_TRY(s.query_one(kCreate, user, scope, body, org)));
}

Result<WorldRule> change_rule_in(Session& s, const Uuid& id, const Uuid& user, const std::optional<Uuid>& org,
                                 const RuleChange& change) {
    auto row = NUBO_TRY(s.query_opt(kUpdate, id, user, change.scope, change.body, change.enabled, org));
    if (!row) return fail(refused(kRuleGone));
    if (change.model) {
        row = NUBO_TRY(s.query_opt(kSetModel, id, user, org, *change.model));
        if (!row) return fail(refused(kAllowNoModel));
    }
    if (change.github_repos) {
        row = NUBO_TRY(s.query_opt(kSetRepos, id, user, org, *change.github_repos));
        if (!row) return fail(refused(kReposOnlyAllow));
    }
    return WorldRule::from_row(*row);
}

Result<bool> delete_rule_in(Session& s, const Uuid& id, const Uuid& user, const std::optional<Uuid>& org) {
    return NUBO_TRY(s.exec(kDelete, id, user, org)) > 0;
}

}  // namespace nubo::rules
