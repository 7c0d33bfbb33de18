#pragma once
// The one mapping from a handler's failure to its HTTP answer. A handler of nubo-api returns
// core::Task<ApiResult<>>; every refusal and every fault is an ApiError made by one of the few
// functions below, so that no handler shapes its own error answers.
//
//   if (bad) co_return std::unexpected(api::refuse(400, "scope must be read or write"));
//   auto rows = co_await state.store.transact(list_tokens_in, user);
//   if (!rows) co_return std::unexpected(api::internal(rows.error()));
#include "core/error.hpp"
#include "core/http/response.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::api {

struct ApiError {
    int status = 500;
    // The body: none, {"error": sentence}, or {"error": code, "message": sentence} when both are
    // set.
    std::optional<std::string> error;
    std::optional<std::string> message;
    // A plain-text body instead, for the routes that answer their refusals as text.
    std::optional<std::string> text;
    // The fault behind a 5xx, for the log only: it never reaches the body.
    std::optional<Error> cause;

    // The same failure answered with {"error": sentence}.
    ApiError saying(std::string sentence) &&;
    core::http::Response into_response() &&;
};

template <class T = core::http::Response>
using ApiResult = std::expected<T, ApiError>;

// A bare status.
ApiError status(int code);
// {"error": sentence}.
ApiError refuse(int code, std::string sentence);
// The sentence as a plain-text body.
ApiError refuse_text(int code, std::string sentence);
// {"error": code, "message": sentence}: an error code that clients act on, with its sentence.
ApiError refuse(int code, std::string error_code, std::string sentence);
// A fault of the server: logs the cause with its whole context and answers 507 when the disk is
// full (nubo::disk_full: anywhere in the chain), else 500; the body
// stays bare unless the route gives a sentence (`saying`).
ApiError internal(const Error& cause);
// The same, logged under an area's own target and message ("world route failed").
ApiError internal(const Error& cause, std::string_view log_target, std::string_view log_message);

}  // namespace nubo::api
