#include "shared/src/channels/channels.hpp"

#include "core/db/session.hpp"

namespace nubo::channels {

namespace {

constexpr std::string_view kGetChannel =
    "SELECT id, name, topic, kind, created_at, org_id FROM channels WHERE id = $1";

constexpr std::string_view kIsMember =
    "SELECT EXISTS (SELECT 1 FROM channel_members WHERE channel_id = $1 AND member_kind = $2 AND member_id = $3)";

}  // namespace

Channel Channel::from_row(const core::db::Row& row) {
    return Channel{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .topic = row.get_opt<std::string>("topic"),
        .kind = row.get<std::string>("kind"),
        .created_at = row.get<Timestamp>("created_at"),
        .org_id = row.get_if_selected<Uuid>("org_id"),
    };
}

Result<std::optional<Channel>> get_channel_in(core::db::Session& s, const Uuid& channel) {
    auto row = NUBO_TRY(s.query_opt(kGetChannel, channel));
    if (!row) return std::optional<Channel>{};
    return std::optional<Channel>(Channel::from_row(*row));
}

Result<bool> is_member_in(core::db::Session& s, const Uuid& channel, std::string_view member_kind,
                          const Uuid& member) {
    return s.query_scalar<bool>(kIsMember, channel, member_kind, member);
}

}  // namespace nubo::channels
