#include "api/src/http_errors.hpp"

#include "core/log/log.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace nubo::api {

namespace {

constexpr std::string_view kTarget = "nubo_api::routes";

}  // namespace

ApiError ApiError::saying(std::string sentence) && {
    error = std::move(sentence);
    message.reset();
    return std::move(*this);
}

core::http::Response ApiError::into_response() && {
    if (text) return core::http::Response::text(std::move(*text), status);
    if (!error) return core::http::Response(status);
    nlohmann::json body = {{"error", *error}};
    if (message) body["message"] = *message;
    return core::http::Response::json(body, status);
}

ApiError status(int code) {
    ApiError e;
    e.status = code;
    return e;
}

ApiError refuse(int code, std::string sentence) {
    auto e = status(code);
    e.error = std::move(sentence);
    return e;
}

ApiError refuse_text(int code, std::string sentence) {
    auto e = status(code);
    e.text = std::move(sentence);
    return e;
}

ApiError refuse(int code, std::string error_code, std::string sentence) {
    auto e = refuse(code, std::move(error_code));
    e.message = std::move(sentence);
    return e;
}

ApiError internal(const Error& cause) { return internal(cause, kTarget, "internal error"); }

ApiError internal(const Error& cause, std::string_view log_target, std::string_view log_message) {
    core::log::Fields fields{{"error", cause.what()}};
    if (!cause.sqlstate().empty()) fields.push_back({"sqlstate", cause.sqlstate()});
    core::log::error(log_target, log_message, fields);
    auto e = status(disk_full(cause) ? 507 : 500);
    e.cause = cause;
    return e;
}

}  // namespace nubo::api
