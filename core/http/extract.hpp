#pragma once
// Typed extractors: the parameters a handler declares say what it reads from the request, and the
// route runs every one of them before the handler's own code, answering the framework's refusals
// (400, 413, 500) itself.
//
// A type becomes an extractor by specialising Extract<T>:
//
//   template <> struct Extract<UserId> {
//       static std::expected<UserId, Response> from(Request& req);
//       // optional: checked once when the route is registered
//       static Result<void> check_route(const RouteShape& route);
//   };
//
// Handlers may also take `Request&` (or `const Request&`) and `const Headers&`.
#include "core/error.hpp"
#include "core/http/params.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace nubo::core::http {

// What a route looks like, for extractors that check it at registration.
struct RouteShape {
    Method method;
    std::string_view path;
    std::size_t param_count;
};

template <class T>
struct Extract;

// The framework's refusal: the status with a short plain-text reason.
Response refusal(int status, std::string_view reason);
// 413 for a body past the route's limit.
Response body_too_large();

// ---- path parameters -------------------------------------------------------------------------

// Every path parameter of the route, in order, each read as its type: `Path<uuid>` for
// "/agents/{id}", `Path<uuid, std::int64_t>` for "/channels/{id}/messages/{message_id}". A value
// that does not parse is refused with 400.
template <class... Ts>
struct Path {
    std::tuple<Ts...> values;
    template <std::size_t I>
    auto& get() {
        return std::get<I>(values);
    }
    template <std::size_t I>
    const auto& get() const {
        return std::get<I>(values);
    }
};
template <class T>
struct Path<T> {
    T value;
    T& operator*() { return value; }
    const T& operator*() const { return value; }
    T* operator->() { return &value; }
    const T* operator->() const { return &value; }
};

namespace detail {
Response bad_path_param(const Request& req, std::size_t i, const Error& why);
Result<void> check_param_count(const RouteShape& route, std::size_t wanted);
}  // namespace detail

template <class... Ts>
struct Extract<Path<Ts...>> {
    static std::expected<Path<Ts...>, Response> from(Request& req) {
        if (req.path_param_count() != sizeof...(Ts))
            return std::unexpected(refusal(500, "the route's path parameters do not fit its handler"));
        Path<Ts...> out{};
        std::optional<Response> bad;
        auto read = [&]<std::size_t I, class T>(T& slot) {
            if (bad) return;
            auto v = parse_path_value<T>(req.path_param_raw(I));
            if (!v) bad = detail::bad_path_param(req, I, v.error());
            else slot = std::move(*v);
        };
        if constexpr (sizeof...(Ts) == 1) {
            read.template operator()<0>(out.value);
        } else {
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                (read.template operator()<I>(std::get<I>(out.values)), ...);
            }(std::index_sequence_for<Ts...>{});
        }
        if (bad) return std::unexpected(std::move(*bad));
        return out;
    }
    static Result<void> check_route(const RouteShape& route) {
        return detail::check_param_count(route, sizeof...(Ts));
    }
};

// ---- query string ----------------------------------------------------------------------------

// The decoded pairs of a query string, in order.
class QueryParams {
public:
    // Fails (400) on a malformed escape or text that is not UTF-8.
    static Result<QueryParams> parse(std::string_view raw);

    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> get_all(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    // The value of `name` read as T; none when absent; an error when it does not parse.
    template <class T>
    Result<std::optional<T>> get_as(std::string_view name) const {
        auto v = get(name);
        if (!v) return std::optional<T>{};
        auto r = parse_text<T>(*v);
        if (!r) return std::unexpected(std::move(r).error().add_context("query parameter " + std::string(name)));
        return std::optional<T>(std::move(*r));
    }
    const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// A query record: T supplies `static Result<T> from_query(const QueryParams&)`; a query that does
// not decode or does not fit is refused with 400. `Query<QueryParams>` gives the pairs as they are.
template <class T>
struct Query {
    T value;
    T& operator*() { return value; }
    const T& operator*() const { return value; }
    T* operator->() { return &value; }
    const T* operator->() const { return &value; }
};

template <class T>
struct Extract<Query<T>> {
    static std::expected<Query<T>, Response> from(Request& req) {
        auto params = QueryParams::parse(req.query());
        if (!params) return std::unexpected(refusal(400, "Invalid query string: " + params.error().what()));
        if constexpr (std::is_same_v<T, QueryParams>) {
            return Query<T>{std::move(*params)};
        } else {
            Result<T> record = T::from_query(*params);
            if (!record) return std::unexpected(refusal(400, "Invalid query string: " + record.error().what()));
            return Query<T>{std::move(*record)};
        }
    }
};

// ---- bodies ----------------------------------------------------------------------------------

// The body's bytes as sent (after the group's request decompression).
struct Bytes {
    std::string data;
};
template <>
struct Extract<Bytes> {
    static std::expected<Bytes, Response> from(Request& req);
};

// The body as UTF-8 text; anything else is refused with 400.
struct Text {
    std::string text;
};
template <>
struct Extract<Text> {
    static std::expected<Text, Response> from(Request& req);
};

// ---- other request parts ---------------------------------------------------------------------

// A value a layer attached (Request::set_extension). Without it the route answers 500: a
// handler behind a layer that did not run is a wiring fault, not the caller's.
template <class T>
struct Ext {
    T value;
    T& operator*() { return value; }
    const T& operator*() const { return value; }
    T* operator->() { return &value; }
    const T* operator->() const { return &value; }
};
namespace detail {
Response missing_extension();
}
template <class T>
struct Extract<Ext<T>> {
    static std::expected<Ext<T>, Response> from(Request& req) {
        if (T* v = req.extension<T>()) return Ext<T>{*v};
        return std::unexpected(detail::missing_extension());
    }
};

// The TCP peer of the request.
struct Peer {
    std::optional<boost::asio::ip::address> address;
    std::uint16_t port = 0;
};
template <>
struct Extract<Peer> {
    static std::expected<Peer, Response> from(Request& req) {
        return Peer{req.peer_address(), req.peer_port()};
    }
};

template <>
struct Extract<Method> {
    static std::expected<Method, Response> from(Request& req) { return req.method(); }
};

}  // namespace nubo::core::http

template <class... Ts>
    requires(sizeof...(Ts) > 1)
struct std::tuple_size<nubo::core::http::Path<Ts...>> : std::integral_constant<std::size_t, sizeof...(Ts)> {};
template <std::size_t I, class... Ts>
    requires(sizeof...(Ts) > 1)
struct std::tuple_element<I, nubo::core::http::Path<Ts...>> {
    using type = std::tuple_element_t<I, std::tuple<Ts...>>;
};
