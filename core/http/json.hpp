#pragma once
// JSON bodies. Before the handler runs, a route that reads a JSON record refuses:
//   415 without a JSON content type, 413 past the body limit,
//   400 for text that is not JSON, 422 for JSON that does not fit the record.
//
// Records are read by the strict reader (core/json/reader.hpp): a record supplies
// `static T read_json(json::Reader&)`; nlohmann::json reads any value. Specialise JsonReader<T>
// to read a type another way.
#include "core/http/extract.hpp"
#include "core/json/reader.hpp"

#include <nlohmann/json.hpp>

namespace nubo::core::http {

// application/json, or any application/...+json, with or without parameters.
bool is_json_content_type(std::string_view content_type);

template <class T>
struct JsonReader {
    static json::ReadResult<T> read(std::string_view text) { return json::read<T>(text); }
};

// Any JSON object (a set of named values the handler reads itself); other JSON is a 422.
struct JsonObject {
    nlohmann::json value;
};
template <>
struct JsonReader<JsonObject> {
    static json::ReadResult<JsonObject> read(std::string_view text);
};

// A required JSON body read as T.
template <class T>
struct Json {
    T value;
    T& operator*() { return value; }
    const T& operator*() const { return value; }
    T* operator->() { return &value; }
    const T* operator->() const { return &value; }
};

// A JSON body read only when the request carries a content-type header; without one the handler
// gets no record, whatever the body holds.
template <class T>
struct OptionalJson {
    std::optional<T> value;
};

namespace detail {
// The refusal for a request whose body cannot be read as JSON at all (415 or 413), if any.
std::optional<Response> json_body_refusal(const Request& req);
Response json_error_refusal(const json::ReadError& e);
}  // namespace detail

template <class T>
struct Extract<Json<T>> {
    static std::expected<Json<T>, Response> from(Request& req) {
        if (auto no = detail::json_body_refusal(req)) return std::unexpected(std::move(*no));
        auto record = JsonReader<T>::read(req.body());
        if (!record) return std::unexpected(detail::json_error_refusal(record.error()));
        return Json<T>{std::move(*record)};
    }
};

template <class T>
struct Extract<OptionalJson<T>> {
    static std::expected<OptionalJson<T>, Response> from(Request& req) {
        if (!req.headers().contains("content-type")) return OptionalJson<T>{};
        auto json = Extract<Json<T>>::from(req);
        if (!json) return std::unexpected(std::move(json).error());
        return OptionalJson<T>{std::move(json->value)};
    }
};

}  // namespace nubo::core::http
