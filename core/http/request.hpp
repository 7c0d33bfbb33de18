#pragma once
// One HTTP request as handlers and layers see it: method, target, headers, the body as read
// (after request decompression where the route's group decodes), the peer's socket address,
// the route that matched with its path parameters, and typed values that layers attach.
#include "core/error.hpp"
#include "core/http/headers.hpp"
#include "core/http/params.hpp"

#include <boost/asio/ip/address.hpp>

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::http {

enum class Method : std::uint8_t { get, head, post, put, patch, delete_, options, trace, connect, other };

// "GET", "POST", ...; empty for Method::other.
std::string_view method_name(Method m);
// The method for a standard upper-case name; Method::other for anything else.
Method method_from_name(std::string_view name);

// A body is read up to this many bytes unless its route or group says otherwise.
inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxPathParams = 8;

class Request;

namespace detail {
template <class T>
inline const char type_key = 0;

// Values kept by their type, one per type: what layers attach to a request, and what a route's
// registration attaches to the route.
class TypedValues {
public:
    template <class T>
    void set(T value) {
        for (auto& [key, v] : values_)
            if (key == &type_key<T>) {
                v = std::move(value);
                return;
            }
        values_.emplace_back(&type_key<T>, std::any(std::move(value)));
    }
    template <class T>
    T* get() {
        for (auto& [key, v] : values_)
            if (key == &type_key<T>) return std::any_cast<T>(&v);
        return nullptr;
    }
    template <class T>
    const T* get() const {
        return const_cast<TypedValues*>(this)->get<T>();
    }
    void clear() { values_.clear(); }

private:
    std::vector<std::pair<const void*, std::any>> values_;
};

// What the router knows of one registered route; shared, read-only, for the life of the router.
struct RouteMeta {
    std::string path;  // the full template, group prefixes included: "/api/world/agents/{id}"
    std::vector<std::string> param_names;
    std::size_t body_limit = kDefaultBodyLimit;
    bool decodes_body = false;  // the route's group decodes compressed request bodies
    TypedValues tags;           // Router::RouteRef::tag
};
struct RequestAccess;
}  // namespace detail

class Request {
public:
    Request() = default;
    Request(Request&&) = default;
    Request& operator=(Request&&) = default;

    // Building a request by hand (the server fills its own while parsing).
    void set_method(Method m);
    void set_method(std::string_view text);
    void set_target(std::string_view target);
    void set_version(unsigned version) { version_ = version; }
    void set_peer(std::optional<boost::asio::ip::address> address, std::uint16_t port = 0) {
        peer_address_ = std::move(address);
        peer_port_ = port;
    }

    Method method() const { return method_; }
    // The standard upper-case name, or the method's own text for any other method.
    std::string_view method_name() const;
    // As sent: path and query ("/api/world/events?after=3").
    std::string_view target() const { return target_; }
    // The raw (still percent-encoded) path, without the query.
    std::string_view path() const { return std::string_view(target_).substr(path_at_, path_len_); }
    // The raw query string after '?', empty when there is none.
    std::string_view query() const;
    unsigned version() const { return version_; }  // 10 or 11

    Headers& headers() { return headers_; }
    const Headers& headers() const { return headers_; }
    std::optional<std::string_view> header(std::string_view name) const { return headers_.get(name); }

    std::string& body() { return body_; }
    const std::string& body() const { return body_; }
    // The most bytes this request's route reads; a layer that decodes the body enforces it on the
    // decoded bytes.
    std::size_t body_limit() const;
    // The body went past the limit and was not read whole; the route answers 413 before its handler.
    bool body_too_large() const { return body_too_large_; }
    void set_body_too_large() { body_too_large_ = true; }

    // The TCP peer; absent for requests not read from a socket.
    const std::optional<boost::asio::ip::address>& peer_address() const { return peer_address_; }
    std::uint16_t peer_port() const { return peer_port_; }

    // The template of the route that matched ("/api/world/agents/{id}"), prefixes included;
    // empty when no route's path matched. For a method the path does not serve (405), the
    // template of the path's first route.
    std::string_view route() const;
    // The value of type T that the matched route was tagged with at registration, if any.
    template <class T>
    const T* route_tag() const {
        return route_ ? route_->tags.get<T>() : nullptr;
    }
    std::size_t path_param_count() const { return param_count_; }
    std::string_view path_param_name(std::size_t i) const;
    std::string_view path_param_raw(std::size_t i) const {
        return std::string_view(target_).substr(params_[i].first, params_[i].second);
    }
    std::optional<std::string_view> path_param_raw(std::string_view name) const;
    // A path parameter decoded and read as T (text, UUID, integer); an error names what is wrong.
    template <class T>
    Result<T> path_param(std::string_view name) const {
        auto raw = path_param_raw(name);
        if (!raw) return fail("no path parameter \"" + std::string(name) + "\"");
        return parse_path_value<T>(*raw);
    }

    // Typed values attached by layers (the caller's user id, role, ...): one per type.
    template <class T>
    void set_extension(T value) {
        extensions_.set(std::move(value));
    }
    template <class T>
    T* extension() {
        return extensions_.get<T>();
    }
    template <class T>
    const T* extension() const {
        return extensions_.get<T>();
    }

    // Back to an empty request, keeping buffers for the next one on the connection.
    void reset();

private:
    friend struct detail::RequestAccess;

    Method method_ = Method::get;
    std::string method_text_;  // only for Method::other
    std::string target_;
    std::uint32_t path_at_ = 0;
    std::uint32_t path_len_ = 0;
    unsigned version_ = 11;
    Headers headers_;
    std::string body_;
    bool body_too_large_ = false;
    std::optional<boost::asio::ip::address> peer_address_;
    std::uint16_t peer_port_ = 0;

    // Set by the router when it matches the request.
    bool routed_ = false;
    const detail::RouteMeta* route_ = nullptr;
    const void* endpoint_ = nullptr;  // the router's own record of what answers
    // Offset and length of each parameter's text within target_.
    std::array<std::pair<std::uint32_t, std::uint32_t>, kMaxPathParams> params_{};
    std::size_t param_count_ = 0;

    detail::TypedValues extensions_;
};

}  // namespace nubo::core::http
