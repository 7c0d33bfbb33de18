#pragma once
// A person's own users row: the facts that many routes and tools read about them, and the
// settings they change. One statement each; none checks who is asking (the callers act for the
// signed-in person or for the owner of the calling agent), and a write to an unknown person
// changes nothing and succeeds.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db

namespace nubo::orgs {

// The person's own profile row.
struct ProfileRow {
    Uuid id{};
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<Uuid> main_agent_id;
    std::optional<std::string> status_emoji;
    std::optional<std::string> status_text;
    std::string before_big_work;

    static ProfileRow from_row(const core::db::Row& row);
};

// How a person is shown on a card: the name, else the part of the e-mail before the first "@".
struct UserCard {
    Uuid id{};
    std::optional<std::string> name;
    std::optional<std::string> image;

    static UserCard from_row(const core::db::Row& row);
};

struct GithubFeedSettings {
    bool enabled = false;
    std::optional<Timestamp> primed_at;
    std::optional<Timestamp> seen_at;
};

// Which capture's Slack notifications are taken for a person.
inline constexpr std::string_view kSlackSources[] = {"app", "both", "desktop"};

// Whether a users row has that id.
Result<bool> user_exists_in(core::db::Session& s, const Uuid& user);
// None when the person does not exist.
Result<std::optional<ProfileRow>> me_in(core::db::Session& s, const Uuid& user);
Result<std::optional<UserCard>> user_card_in(core::db::Session& s, const Uuid& user);
// How a person is named in a message or a prompt: their name, else their whole e-mail; none when
// the person does not exist or has neither.
Result<std::optional<std::string>> user_display_name_in(core::db::Session& s, const Uuid& user);
// Off with no times for a person who does not exist.
Result<GithubFeedSettings> github_feed_settings_in(core::db::Session& s, const Uuid& user);

// Stores both values as given (the callers bound them); an absent value clears its column.
Result<void> set_user_status_in(core::db::Session& s, const Uuid& user, const std::optional<std::string>& emoji,
                                const std::optional<std::string>& text);
// The person's new-art preference; false for a person who does not exist.
Result<bool> new_art_in(core::db::Session& s, const Uuid& user);
// One of kSlackSources; "both" for a person who does not exist.
Result<std::string> slack_source_in(core::db::Session& s, const Uuid& user);
// Refuses anything but exactly one of kSlackSources with "unknown Slack source <source>",
// before any statement runs.
Result<void> set_slack_source_in(core::db::Session& s, const Uuid& user, std::string_view source);

}  // namespace nubo::orgs
