#include "shared/src/quotes/clean_quote.hpp"

#include "core/db/session.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/messages/message_links.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/quotes/quotes.hpp"

#include <string>

namespace nubo::quotes {

Result<std::optional<nlohmann::json>> clean_quote_in(core::db::Session& s, const orgs::Viewer& viewer,
                                                     const std::optional<nlohmann::json>& quote) {
    auto cleaned = clean(quote);
    if (!cleaned || !cleaned->contains("source")) return cleaned;
    const auto& source = (*cleaned)["source"].get_ref<const std::string&>();
    bool may_open = false;
    if (source.starts_with("msg:")) {
        auto link = NUBO_TRY(messages::resolve_message_in(s, source.substr(4), std::nullopt));
        may_open = link && NUBO_TRY(messages::can_open_link_in(s, viewer, *link));
    }
    if (!may_open) cleaned->erase("source");
    return cleaned;
}

}  // namespace nubo::quotes
