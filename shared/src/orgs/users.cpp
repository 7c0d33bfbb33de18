#include "shared/src/orgs/users.hpp"

#include "core/db/session.hpp"

#include <algorithm>

namespace nubo::orgs {

namespace {

constexpr std::string_view kUserExists = "SELECT EXISTS (SELECT 1 FROM users WHERE id = $1)";
constexpr std::string_view kMe = R"sql(
    SELECT id, name, email, main_agent_id, status_emoji, status_text, before_big_work FROM users WHERE id = $1)sql";
constexpr std::string_view kCard =
    "SELECT id, COALESCE(name, split_part(email, '@', 1)) AS name, image FROM users WHERE id = $1";
constexpr std::string_view kDisplayName = "SELECT COALESCE(name, email) AS shown FROM users WHERE id = $1";
constexpr std::string_view kGithubFeed =
    "SELECT github_feed, github_feed_primed_at, github_feed_seen_at FROM users WHERE id = $1";

constexpr std::string_view kSetStatus = "UPDATE users SET status_emoji = $2, status_text = $3 WHERE id = $1";
constexpr std::string_view kNewArt = "SELECT new_art FROM users WHERE id = $1";
constexpr std::string_view kSlackSource = "SELECT slack_source FROM users WHERE id = $1";
constexpr std::string_view kSetSlackSource = "UPDATE users SET slack_source = $2 WHERE id = $1";
constexpr std::string_view kSlackDefault = "both";

}  // namespace

ProfileRow ProfileRow::from_row(const core::db::Row& row) {
    return ProfileRow{
        .id = row.get<Uuid>("id"),
        .name = row.get_opt<std::string>("name"),
        .email = row.get_opt<std::string>("email"),
        .main_agent_id = row.get_opt<Uuid>("main_agent_id"),
        .status_emoji = row.get_opt<std::string>("status_emoji"),
        .status_text = row.get_opt<std::string>("status_text"),
        .before_big_work = row.get<std::string>("before_big_work"),
    };
}

UserCard UserCard::from_row(const core::db::Row& row) {
    return UserCard{
        .id = row.get<Uuid>("id"),
        .name = row.get_opt<std::string>("name"),
        .image = row.get_opt<std::string>("image"),
    };
}

Result<bool> user_exists_in(core::db::Session& s, const Uuid& user) { return s.query_scalar<bool>(kUserExists, user); }

Result<std::optional<ProfileRow>> me_in(core::db::Session& s, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(kMe, user));
    if (!row) return std::optional<ProfileRow>{};
    return ProfileRow::from_row(*row);
}

Result<std::optional<UserCard>> user_card_in(core::db::Session& s, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(kCard, user));
    if (!row) return std::optional<UserCard>{};
    return UserCard::from_row(*row);
}

Result<std::optional<std::string>> user_display_name_in(core::db::Session& s, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(kDisplayName, user));
    if (!row) return std::optional<std::string>();
    return row->try_get<std::optional<std::string>>("shown");
}

Result<GithubFeedSettings> github_feed_settings_in(core::db::Session& s, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(kGithubFeed, user));
    if (!row) return GithubFeedSettings{};
    return GithubFeedSettings{
        .enabled = row->get<bool>("github_feed"),
        .primed_at = row->get_opt<Timestamp>("github_feed_primed_at"),
        .seen_at = row->get_opt<Timestamp>("github_feed_seen_at"),
    };
}

Result<void> set_user_status_in(core::db::Session& s, const Uuid& user, const std::optional<std::string>& emoji,
                                const std::optional<std::string>& text) {
    NUBO_TRY(s.exec(kSetStatus, user, emoji, text));
    return {};
}

Result<bool> new_art_in(core::db::Session& s, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(kNewArt, user));
    return row && row->get<bool>("new_art");
}

Result<std::string> slack_source_in(core::db::Session& s, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(kSlackSource, user));
    if (!row) return std::string(kSlackDefault);
    return row->get<std::string>("slack_source");
}

Result<void> set_slack_source_in(core::db::Session& s, const Uuid& user, std::string_view source) {
    if (std::ranges::find(kSlackSources, source) == std::end(kSlackSources))
        return fail("unknown Slack source " + std::string(source));
    NUBO_TRY(s.exec(kSetSlackSource, user, std::string(source)));
    return {};
}

}  // namespace nubo::orgs
