#include "api/src/routes/world/replies.hpp"

#include "core/log/log.hpp"

namespace nubo::routes::world {

api::ApiError internal(const Error& cause) { return api::internal(cause, kLogTarget, "world route failed"); }

api::ApiError bare(api::ApiError e) {
    e.error.reset();
    e.message.reset();
    return e;
}

api::ApiError reject(int status, std::string code, std::optional<std::string> sentence) {
    auto message = sentence ? std::move(*sentence) : code;
    return api::refuse(status, std::move(code), std::move(message));
}

api::ApiError refusal(const Error& error, std::string_view action) {
    // Only a sentence written for the person may reach them; a pool, I/O or JSON failure is a
    // fault like a database error, whatever its words.
    if (!error.is_refusal()) return internal(error);
    core::log::warn(kLogTarget, std::string(action) + " refused", {{"error", error.what()}});
    return api::refuse(409, error.outermost());
}

}  // namespace nubo::routes::world
