#include "api/src/routes/world/caller_name.hpp"

#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "shared/src/messages/posting.hpp"
#include "shared/src/orgs/users.hpp"

namespace nubo::routes::world {

core::Task<api::ApiResult<std::string>> caller_name(const api::AppState& state, const Uuid& user) {
    auto name = co_await state.store.transact(orgs::user_display_name_in, user);
    if (!name) co_return std::unexpected(internal(name.error()));
    co_return name->value_or(std::string(messages::kUnnamedAuthor));
}

}  // namespace nubo::routes::world
