// WorldStore::signal: a live-only signal leaves as a notification of its own statement, outside
// any transaction, so that it is delivered at once.
#include "core/db/pool.hpp"
#include "shared/src/signals/signals.hpp"
#include "shared/src/world/store.hpp"

namespace nubo::world {

using events::NewEvent;

namespace {
constexpr std::string_view kNotify = "SELECT pg_notify($1, $2)";
}

core::Task<Result<void>> WorldStore::signal(NewEvent event, std::optional<Uuid> org_id) const {
    auto wired = signals::wire(std::move(event), org_id);
    if (!wired) co_return std::unexpected(std::move(wired).error());
    auto text = signals::encode(*wired);
    if (!text) co_return std::unexpected(std::move(text).error());
    co_return co_await pool_.with([&](core::db::Conn& conn) -> Result<void> {
        NUBO_TRY(conn.exec(kNotify, signals::kChannel, *text));
        return {};
    });
}

}  // namespace nubo::world
