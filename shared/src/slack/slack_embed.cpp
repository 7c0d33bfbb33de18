#include "shared/src/slack/slack_embed.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"

namespace nubo::slack {

namespace {

// The stored permalink is cut the same way as the asked link.
constexpr std::string_view kEmbed = R"sql(
    SELECT payload->>'author' AS author, payload->>'channel_name' AS channel_name, payload->>'team' AS team,
           payload->>'kind' AS kind, left(payload->>'text', 400) AS text, created_at
      FROM world_events
     WHERE type = 'slack.notification' AND payload->>'owner_user_id' = $1::text
       AND rtrim(split_part(split_part(payload->>'permalink', '?', 1), '#', 1), '/') = $2
     ORDER BY seq DESC LIMIT 1)sql";

}  // namespace

SlackEmbed SlackEmbed::from_row(const core::db::Row& row) {
    return SlackEmbed{
        .author = row.get_opt<std::string>("author"),
        .channel_name = row.get_opt<std::string>("channel_name"),
        .team = row.get_opt<std::string>("team"),
        .kind = row.get_opt<std::string>("kind"),
        .text = row.get_opt<std::string>("text"),
        .created_at = row.get<Timestamp>("created_at"),
    };
}

void SlackEmbed::write_json(core::json::ObjectWriter& w) const {
    w.field("author", author).field("channel_name", channel_name).field("team", team).field("kind", kind);
    w.field("text", text).field("created_at", created_at);
}

std::string_view embed_link(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    while (url.ends_with('/')) url.remove_suffix(1);
    return url;
}

Result<std::optional<SlackEmbed>> slack_embed_in(core::db::Session& s, const Uuid& user, std::string url) {
    auto row = NUBO_TRY(s.query_opt(kEmbed, core::to_string(user), std::string(embed_link(url))));
    if (!row) return std::optional<SlackEmbed>{};
    return SlackEmbed::from_row(*row);
}

}  // namespace nubo::slack
