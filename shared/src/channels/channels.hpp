#pragma once
// Channels of an organisation, where its people and agents talk: the channel record and the
// look-ups that the message links need. None of them checks who is asking.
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

namespace nubo::channels {

// One row of channels. kind is "channel" (open to the organisation), "dm", "team" or "room".
struct Channel {
    Uuid id{};
    std::string name{};
    std::optional<std::string> topic{};
    std::string kind{};
    Timestamp created_at{};
    std::optional<Uuid> org_id{};  // none when the query did not select it

    static Channel from_row(const core::db::Row& row);
};

Result<std::optional<Channel>> get_channel_in(core::db::Session& s, const Uuid& channel);
// Whether the member ("user" or "agent" and its id) belongs to the channel.
Result<bool> is_member_in(core::db::Session& s, const Uuid& channel, std::string_view member_kind,
                          const Uuid& member);

}  // namespace nubo::channels
