#include "api/src/routes/world/clean_quote.hpp"

#include "api/src/routes/world/message_links.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/messages/message_links.hpp"
#include "shared/src/quotes/quotes.hpp"

#include <string>

namespace nubo::routes::world {

core::Task<api::ApiResult<std::optional<nlohmann::json>>> clean_quote(const api::AppState& state,
                                                                      const orgs::Viewer& viewer,
                                                                      const std::optional<nlohmann::json>& quote) {
    auto cleaned = quotes::clean(quote);
    if (!cleaned || !cleaned->contains("source")) co_return cleaned;
    std::string source = (*cleaned)["source"].get<std::string>();
    bool may_open = false;
    if (source.starts_with("msg:")) {
        const std::optional<Uuid> no_agent;
        auto found = co_await state.store.transact(messages::resolve_message_in, source.substr(4), no_agent);
        if (!found) co_return std::unexpected(internal(found.error()));
        if (*found) {
            auto open = co_await can_open_link(state, viewer, **found);
            if (!open) co_return std::unexpected(std::move(open.error()));
            may_open = *open;
        }
    }
    if (!may_open) cleaned->erase("source");
    co_return cleaned;
}

}  // namespace nubo::routes::world
