#pragma once
// A Slack message shown in place of its link, from the person's own recorded Slack notifications:
// the server never asks Slack for it.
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
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::slack {

struct SlackEmbed {
    std::optional<std::string> author, channel_name, team, kind, text;
    Timestamp created_at{};

    static SlackEmbed from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// The link without its query, fragment and trailing slashes, as links are compared.
std::string_view embed_link(std::string_view url);

// The newest Slack notification recorded for the person whose permalink is `url` (both compared
// as embed_link gives them), its text cut to 400 characters; none when there is none.
Result<std::optional<SlackEmbed>> slack_embed_in(core::db::Session& s, const Uuid& user, std::string url);

}  // namespace nubo::slack
