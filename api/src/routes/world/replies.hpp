#pragma once
// The three shapes in which the world routes (paths under /world) answer a failure: a fault of
// the server, a refusal the handler decides with a code, and a store's refusal sentence passed on.
#include "api/src/http_errors.hpp"
#include "core/error.hpp"
#include "core/json/writer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::routes::world {

inline constexpr std::string_view kLogTarget = "nubo_api::routes::world";

// Logs "world route failed" with the error and answers a bare 500, or 507 when a disk is full.
api::ApiError internal(const Error& cause);

// The same failure with an empty body (the cause still reaches the log).
api::ApiError bare(api::ApiError e);

// {"error": code, "message": sentence}, the code standing in for a sentence not given. Logs
// nothing.
api::ApiError reject(int status, std::string code, std::optional<std::string> sentence = std::nullopt);

// A store's refusal sentence reaches the person as 409 {"error": sentence} (its outermost layer
// only), logged at warning as "<action> refused". Any other error is a fault: internal().
api::ApiError refusal(const Error& error, std::string_view action);

// A JSON array of the records, each written by its write_json.
template <class T>
std::string records_text(const std::vector<T>& records) {
    std::string out = "[";
    for (const auto& r : records) {
        if (out.size() > 1) out += ',';
        core::json::append_record(out, r);
    }
    return out + "]";
}

}  // namespace nubo::routes::world
