#pragma once
// The router: method and path templates ("/api/world/agents/{id}") bound to handlers, wrapped in
// layers. A static segment wins over a parameter at the same place; a path that matches no
// template answers 404 with an empty body, a matched path without the method answers 405 with
// `allow`, a GET route also answers HEAD (without a body), and a trailing slash is another path.
//
// Registering:
//
//   Router r("person");
//   r.get<routes::world::get_agent>("/world/agents/{id}", state);
//   r.post<routes::world::post_message>("/world/agents/{id}/messages", state);
//   r.post<routes::world::upload>("/world/uploads", state).body_limit(10'489'856);
//   r.get("/health", [](Request&) -> Task<Response> { co_return Response::text("ok"); });
//
// A handler is a function returning Task<Response>, or Task<std::expected<Response, E>> where E
// knows its own answer (`Response into_response() &&`). Its leading parameters take the values
// given after the path, in order; a value given as std::shared_ptr<T> is kept by the router and
// handed to the handler as T&. Every further parameter is an extractor (Path, Query, Json, Bytes,
// Ext, ...; see extract.hpp and json.hpp) or `Request&` / `const Headers&`. All extractors run
// before the handler's code; the first refusal answers instead. A body past the route's limit is
// refused with 413 before the handler, whatever it reads.
//
// A registration can carry typed values for the layers and tools that read the table
// (`.tag(Credential::runner)`): one per type, read back as RouteInfo::tag<T>() and
// Request::route_tag<T>().
//
// Layers wrap the routes registered before them; the one added last is the outermost:
//   layer()        wraps those routes and their 405 answers (authentication, decompression);
//   route_layer()  wraps only requests that reach a route's handler chain (metrics);
//   outer_layer()  wraps everything the served router answers, 404s included (CORS).
#include "core/error.hpp"
#include "core/http/extract.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "core/runtime.hpp"

#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace nubo::core::http {

class Next;
using Handler = std::function<Task<Response>(Request&)>;
using Layer = std::function<Task<Response>(Request&, Next)>;

namespace detail {
struct Chain {
    std::vector<std::shared_ptr<const Layer>> layers;  // outermost first
    Handler handler;
};
}  // namespace detail

// The rest of the chain, as a layer sees it. Cheap to copy.
class Next {
public:
    Next(const detail::Chain* chain, std::size_t index) : chain_(chain), index_(index) {}
    Task<Response> operator()(Request& req) const;

private:
    const detail::Chain* chain_;
    std::size_t index_;
};

// One registration, as the route table lists it.
struct RouteInfo {
    Method method;
    std::string path;   // full template, prefixes included
    std::string group;  // the name of the router it was registered on
    std::string label;  // the handler's name
    std::size_t body_limit;
    std::shared_ptr<const detail::RouteMeta> meta;

    // The value of type T the route was tagged with, if any.
    template <class T>
    const T* tag() const {
        return meta ? meta->tags.get<T>() : nullptr;
    }
};

// An error type that knows how the server answers it.
template <class E>
concept IntoResponse = requires(E e) {
    { std::move(e).into_response() } -> std::same_as<Response>;
};

namespace detail {

template <class T>
struct TaskValue;
template <class T, class E>
struct TaskValue<boost::asio::awaitable<T, E>> {
    using type = T;
};

template <class Sig>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct FnTraits<R(A...) noexcept> : FnTraits<R(A...)> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> : FnTraits<R(A...)> {};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R(A...)> {};

template <class F>
struct CallableTraits : FnTraits<std::remove_cvref_t<F>> {};
template <class F>
    requires requires { &std::remove_cvref_t<F>::operator(); }
struct CallableTraits<F> : FnTraits<decltype(&std::remove_cvref_t<F>::operator())> {};

template <std::size_t N, class Tuple>
struct DropFront;
template <class... A>
struct DropFront<0, std::tuple<A...>> {
    using type = std::tuple<A...>;
};
template <std::size_t N, class A0, class... A>
    requires(N > 0)
struct DropFront<N, std::tuple<A0, A...>> : DropFront<N - 1, std::tuple<A...>> {};

template <class V>
concept Extractable = requires(Request& req) { Extract<V>::from(req); };

// One handler parameter: extracted before the call, handed over in the call.
template <class P>
struct Param {
    using V = std::remove_cvref_t<P>;
    static_assert(Extractable<V>,
                  "a handler parameter after the bound values must be an extractor (Path, Query, Json, Bytes, "
                  "Ext, ...), Request& or const Headers&; specialise Extract<T> to read another type");
    std::optional<V> value;
    bool fill(Request& req, std::optional<Response>& refusal) {
        auto r = Extract<V>::from(req);
        if (!r) {
            refusal.emplace(std::move(r).error());
            return false;
        }
        value.emplace(std::move(*r));
        return true;
    }
    decltype(auto) get(Request&) {
        if constexpr (std::is_lvalue_reference_v<P>) return static_cast<P>(*value);
        else return V(std::move(*value));
    }
    static Result<void> check(const RouteShape& shape) {
        if constexpr (requires { Extract<V>::check_route(shape); }) return Extract<V>::check_route(shape);
        else return {};
    }
};
template <class P>
    requires std::is_same_v<std::remove_cvref_t<P>, Request> || std::is_same_v<std::remove_cvref_t<P>, Headers>
struct Param<P> {
    bool fill(Request&, std::optional<Response>&) { return true; }
    P get(Request& req) {
        if constexpr (std::is_same_v<std::remove_cvref_t<P>, Request>) return req;
        else return req.headers();
    }
    static Result<void> check(const RouteShape&) { return {}; }
};

// A bound value as the handler receives it: the pointee of a shared pointer, else itself.
template <class B>
B& bound_arg(B& b) {
    return b;
}
template <class T>
T& bound_arg(std::shared_ptr<T>& p) {
    return *p;
}

template <class R>
struct HandlerResult : std::false_type {};
template <>
struct HandlerResult<Response> : std::true_type {};
template <IntoResponse E>
struct HandlerResult<std::expected<Response, E>> : std::true_type {};

template <class F, class Bound, class Params>
struct Endpoint;
template <class F, class... B, class... P>
struct Endpoint<F, std::tuple<B...>, std::tuple<P...>> {
    F fn;
    std::tuple<B...> bound;

    Task<Response> operator()(Request& req) {
        std::tuple<Param<P>...> params;
        std::optional<Response> refusal;
        std::apply([&](auto&... p) { (void)(p.fill(req, refusal) && ...); }, params);
        if (!refusal && req.body_too_large()) refusal.emplace(body_too_large());
        if (refusal) co_return std::move(*refusal);
        auto call = [&](auto&... b) {
            return std::apply([&](auto&... p) { return std::invoke(fn, bound_arg(b)..., p.get(req)...); }, params);
        };
        using R = typename TaskValue<decltype(std::apply(call, bound))>::type;
        static_assert(HandlerResult<R>::value,
                      "a handler returns Task<Response> or Task<std::expected<Response, E>> with E::into_response()");
        if constexpr (std::is_same_v<R, Response>) {
            co_return co_await std::apply(call, bound);
        } else {
            R answer = co_await std::apply(call, bound);
            if (answer) co_return std::move(*answer);
            co_return std::move(answer).error().into_response();
        }
    }

    static Result<void> check(const RouteShape& shape) {
        Result<void> out;
        ((out ? (void)(out = Param<P>::check(shape)) : (void)0), ...);
        return out;
    }
};

template <class F, class... Bound>
auto make_endpoint(F&& fn, Bound&&... bound) {
    using Args = typename CallableTraits<F>::Args;
    static_assert(std::tuple_size_v<Args> >= sizeof...(Bound), "more bound values than handler parameters");
    using Extracted = typename DropFront<sizeof...(Bound), Args>::type;
    return Endpoint<std::decay_t<F>, std::tuple<std::decay_t<Bound>...>, Extracted>{
        std::forward<F>(fn), std::tuple<std::decay_t<Bound>...>(std::forward<Bound>(bound)...)};
}

// "nubo::routes::world::get_agent" for the function template argument F.
template <auto F>
std::string function_name() {
    std::string_view s = __PRETTY_FUNCTION__;
    auto at = s.find("F = ");
    if (at == std::string_view::npos) return {};
    s.remove_prefix(at + 4);
    auto end = s.find_first_of(";]");
    s = s.substr(0, end);
    if (!s.empty() && s.front() == '&') s.remove_prefix(1);
    // g++ writes a template's arguments and clang does not: the name alone reads the same in both.
    s = s.substr(0, s.find('<'));
    // Handlers kept to their file read without the anonymous namespace, however the compiler
    // spells it.
    std::string name(s);
    for (std::string_view anonymous : {std::string_view("{anonymous}::"), std::string_view("(anonymous namespace)::")})
        for (auto at = name.find(anonymous); at != std::string::npos; at = name.find(anonymous))
            name.erase(at, anonymous.size());
    return name;
}

using ShapeCheck = Result<void> (*)(const RouteShape&);

}  // namespace detail

class Router {
public:
    explicit Router(std::string group = {});
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Refines the registration just made.
    class RouteRef {
    public:
        RouteRef(Router* router, std::size_t index) : router_(router), index_(index) {}
        // The most bytes this route reads from a body (default 2 MiB); wins over a group's limit.
        RouteRef& body_limit(std::size_t bytes);
        // The handler's name in the route table (set by default when the handler is given as a
        // template argument).
        RouteRef& label(std::string text);
        // Attaches a typed value to the route, replacing one of the same type.
        template <class T>
        RouteRef& tag(T value) {
            tags().set(std::move(value));
            return *this;
        }

    private:
        detail::TypedValues& tags();

        Router* router_;
        std::size_t index_;
    };

    // The handler named as a template argument; the route table lists it under its own name.
    template <auto F, class... Bound>
    RouteRef on(Method m, std::string_view path, Bound&&... bound) {
        auto ep = detail::make_endpoint(F, std::forward<Bound>(bound)...);
        return add(m, path, Handler(std::move(ep)), detail::function_name<F>(), &decltype(ep)::check);
    }
    // Any callable (a lambda, a function object, a Handler).
    template <class F, class... Bound>
    RouteRef on(Method m, std::string_view path, F&& fn, Bound&&... bound) {
        auto ep = detail::make_endpoint(std::forward<F>(fn), std::forward<Bound>(bound)...);
        return add(m, path, Handler(std::move(ep)), {}, &decltype(ep)::check);
    }

#define NUBO_HTTP_METHOD(name, verb)                                                      \
    template <auto F, class... Bound>                                                     \
    RouteRef name(std::string_view path, Bound&&... bound) {                              \
        return on<F>(verb, path, std::forward<Bound>(bound)...);                          \
    }                                                                                     \
    template <class F, class... Bound>                                                    \
    RouteRef name(std::string_view path, F&& fn, Bound&&... bound) {                      \
        return on(verb, path, std::forward<F>(fn), std::forward<Bound>(bound)...);        \
    }
    NUBO_HTTP_METHOD(get, Method::get)
    NUBO_HTTP_METHOD(post, Method::post)
    NUBO_HTTP_METHOD(put, Method::put)
    NUBO_HTTP_METHOD(patch, Method::patch)
    NUBO_HTTP_METHOD(del, Method::delete_)
    NUBO_HTTP_METHOD(head, Method::head)
    NUBO_HTTP_METHOD(options, Method::options)
#undef NUBO_HTTP_METHOD

    // Wraps every route registered so far, and their 405 answers.
    Router& layer(Layer l);
    // Wraps every route registered so far, only when a request reaches that route.
    Router& route_layer(Layer l);
    // Wraps everything this router answers once served: matched routes, 405s, 404s.
    Router& outer_layer(Layer l);
    // Body limit for the routes registered so far that have none of their own.
    Router& body_limit(std::size_t bytes);
    // gzip request bodies on the routes registered so far are decoded before their handlers read
    // them ("identity" passes; any other encoding answers 415 with `accept-encoding`); their
    // body limit then counts the decoded bytes.
    Router& decompress_requests();
    // Moves `sub`'s routes in under `prefix` ("/api" + "/world/agents"); they keep their layers,
    // limits and group.
    Router& nest(std::string_view prefix, Router sub);
    // Moves `other`'s routes in as they are.
    Router& merge(Router other);

    // Every registration, in order.
    std::vector<RouteInfo> routes() const;
    // The same as text, one registration a line: method, path, group, handler, tab-separated.
    std::string table() const;

    // Builds the lookup structures and reports assembly faults (a method and path registered
    // twice, a malformed template, extractors that do not fit their route). The server calls it;
    // nothing can be registered afterwards.
    Result<void> finish();

    // Matches the request's path and method, setting its route and path parameters (the server
    // does this before reading the body, to know the route's limit).
    void match(Request& req) const;
    // Answers one request. Needs finish().
    Task<Response> handle(Request& req) const;

private:
    RouteRef add(Method m, std::string_view path, Handler handler, std::string label, detail::ShapeCheck check);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nubo::core::http
