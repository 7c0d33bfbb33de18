#include "api/src/routes/quick_threads.hpp"

namespace nubo::routes::quick {

// Quick chats in threads come with the quick chat routes; until they do, every thread reply stays
// in the main chat and a thread has no quick runs whose replies could be lost.
core::Task<api::ApiResult<std::optional<core::http::Response>>> reply_in_thread(
    const std::string&, const nlohmann::json&, const std::optional<nlohmann::json>&, bool, const api::AppState&,
    const orgs::Viewer&, const agents::WorldAgent&, const Uuid&) {
    co_return std::optional<core::http::Response>{};
}

core::Task<void> deliver_lost_replies(const api::AppState&, const Uuid&) { co_return; }

}  // namespace nubo::routes::quick
