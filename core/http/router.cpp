#include "core/http/router.hpp"

#include "core/http/detail.hpp"
#include "core/http/layers.hpp"
#include "core/log/log.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace nubo::core::http {

using RA = detail::RequestAccess;

namespace {

constexpr std::size_t kMethodSlots = 9;  // the standard methods; Method::other is never routed

struct LayerRef {
    std::shared_ptr<const Layer> layer;
    bool on_405;
};

struct RouteEntry {
    Method method;
    std::shared_ptr<detail::RouteMeta> meta;
    std::optional<std::size_t> limit;
    bool inflate = false;
    std::string group;
    std::string label;
    std::vector<LayerRef> layers;  // outermost first
    Handler handler;
    detail::Chain chain;
};

struct PathEntry {
    std::array<const RouteEntry*, kMethodSlots> by_method{};
    std::vector<Method> order;
    const RouteEntry* first = nullptr;
    detail::Chain not_allowed;
};

struct Node {
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> statics;  // sorted by text
    std::unique_ptr<Node> param;
    PathEntry* entry = nullptr;

    const Node* static_child(std::string_view seg) const {
        auto it = std::lower_bound(statics.begin(), statics.end(), seg,
                                   [](const auto& p, std::string_view s) { return std::string_view(p.first) < s; });
        return it != statics.end() && it->first == seg ? it->second.get() : nullptr;
    }
    Node& static_child_or_add(std::string_view seg) {
        auto it = std::lower_bound(statics.begin(), statics.end(), seg,
                                   [](const auto& p, std::string_view s) { return std::string_view(p.first) < s; });
        if (it != statics.end() && it->first == seg) return *it->second;
        return *statics.emplace(it, std::string(seg), std::make_unique<Node>())->second;
    }
};

struct Segment {
    bool param;
    std::string_view text;  // the name for a parameter
};

// "/world/agents/{id}" -> [world, agents, {id}]. A parameter is a whole segment.
Result<std::vector<Segment>> parse_template(std::string_view path) {
    if (path.empty() || path.front() != '/') return fail("a path must begin with '/'");
    std::vector<Segment> out;
    std::string_view rest = path.substr(1);
    for (;;) {
        auto slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        if (!seg.empty() && seg.front() == '{') {
            if (seg.size() < 3 || seg.back() != '}') return fail("malformed parameter \"" + std::string(seg) + "\"");
            auto name = seg.substr(1, seg.size() - 2);
            for (char c : name)
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
                    return fail("malformed parameter \"" + std::string(seg) + "\"");
            for (const auto& s : out)
                if (s.param && s.text == name) return fail("parameter {" + std::string(name) + "} appears twice");
            out.push_back({true, name});
        } else {
            if (seg.find_first_of("{}") != std::string_view::npos)
                return fail("a parameter must be a whole segment: \"" + std::string(seg) + "\"");
            out.push_back({false, seg});
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

std::string describe(Method m, std::string_view path) { return std::string(method_name(m)) + " " + std::string(path); }

const PathEntry* find(const Node& n, std::string_view rest, Request& req) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (const Node* c = n.static_child(seg)) {
        if (last) {
            if (c->entry) return c->entry;
        } else if (const PathEntry* e = find(*c, rest.substr(slash + 1), req)) {
            return e;
        }
    }
    // Static segments win; a parameter is tried only when the static branch has no match.
    if (n.param && !seg.empty()) {
        if (!RA::push_param(req, seg)) return nullptr;
        if (last) {
            if (n.param->entry) return n.param->entry;
        } else if (const PathEntry* e = find(*n.param, rest.substr(slash + 1), req)) {
            return e;
        }
        RA::pop_param(req);
    }
    return nullptr;
}

Task<Response> not_found() { co_return Response(404); }

Task<Response> unfinished() {
    log::error("nubo::http", "A request reached a router that was never finished");
    co_return Response(500);
}

}  // namespace

struct Router::Impl {
    std::string group;
    std::vector<std::unique_ptr<RouteEntry>> routes;
    std::vector<std::shared_ptr<const Layer>> outer;
    std::vector<std::string> errors;
    bool finished = false;
    Result<void> finish_result;

    // Built by finish().
    Node root;
    std::vector<std::unique_ptr<PathEntry>> paths;
    detail::Chain outer_chain;

    void error(std::string text) { errors.push_back(std::move(text)); }
    bool open(std::string_view what) {
        if (!finished) return true;
        error(std::string(what) + " after the router was finished");
        return false;
    }
};

Task<Response> Next::operator()(Request& req) const {
    if (index_ < chain_->layers.size()) return (*chain_->layers[index_])(req, Next(chain_, index_ + 1));
    return chain_->handler(req);
}

Router::Router(std::string group) : impl_(std::make_unique<Impl>()) { impl_->group = std::move(group); }
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router::RouteRef Router::add(Method m, std::string_view path, Handler handler, std::string label,
                             detail::ShapeCheck check) {
    auto& impl = *impl_;
    auto entry = std::make_unique<RouteEntry>();
    entry->method = m;
    entry->meta = std::make_shared<detail::RouteMeta>();
    entry->meta->path = std::string(path);
    entry->group = impl.group;
    entry->label = std::move(label);
    entry->handler = std::move(handler);
    if (impl.open("registering " + describe(m, path))) {
        auto segments = parse_template(path);
        if (m == Method::other) {
            impl.error(std::string(path) + ": a route needs a standard method");
        } else if (!segments) {
            impl.error(describe(m, path) + ": " + segments.error().what());
        } else {
            for (const auto& s : *segments)
                if (s.param) entry->meta->param_names.emplace_back(s.text);
            if (entry->meta->param_names.size() > kMaxPathParams)
                impl.error(describe(m, path) + ": too many path parameters");
            if (check) {
                RouteShape shape{m, path, entry->meta->param_names.size()};
                if (auto ok = check(shape); !ok) impl.error(describe(m, path) + ": " + ok.error().what());
            }
        }
    }
    impl.routes.push_back(std::move(entry));
    return RouteRef(this, impl.routes.size() - 1);
}

Router::RouteRef& Router::RouteRef::body_limit(std::size_t bytes) {
    router_->impl_->routes[index_]->limit = bytes;
    return *this;
}

Router::RouteRef& Router::RouteRef::label(std::string text) {
    router_->impl_->routes[index_]->label = std::move(text);
    return *this;
}

detail::TypedValues& Router::RouteRef::tags() { return router_->impl_->routes[index_]->meta->tags; }

Router& Router::layer(Layer l) {
    if (!impl_->open("adding a layer")) return *this;
    auto shared = std::make_shared<const Layer>(std::move(l));
    for (auto& r : impl_->routes) r->layers.insert(r->layers.begin(), LayerRef{shared, true});
    return *this;
}

Router& Router::route_layer(Layer l) {
    if (!impl_->open("adding a route layer")) return *this;
    auto shared = std::make_shared<const Layer>(std::move(l));
    for (auto& r : impl_->routes) r->layers.insert(r->layers.begin(), LayerRef{shared, false});
    return *this;
}

Router& Router::outer_layer(Layer l) {
    if (!impl_->open("adding an outer layer")) return *this;
    impl_->outer.insert(impl_->outer.begin(), std::make_shared<const Layer>(std::move(l)));
    return *this;
}

Router& Router::body_limit(std::size_t bytes) {
    for (auto& r : impl_->routes)
        if (!r->limit) r->limit = bytes;
    return *this;
}

Router& Router::decompress_requests(Decoding decoding) {
    if (!impl_->open("adding request decompression")) return *this;
    for (auto& r : impl_->routes) r->inflate = true;
    return layer(detail::request_decompression(decoding));
}

Router& Router::nest(std::string_view prefix, Router sub) {
    auto& impl = *impl_;
    if (!impl.open("nesting " + std::string(prefix))) return *this;
    if (prefix.empty() || prefix.front() != '/' || prefix.back() == '/' ||
        prefix.find_first_of("{}") != std::string_view::npos) {
        impl.error("nesting at \"" + std::string(prefix) + "\": a prefix begins with '/', does not end with one "
                   "and has no parameters");
        return *this;
    }
    auto& s = *sub.impl_;
    if (!s.outer.empty()) impl.error("nesting at " + std::string(prefix) + ": outer layers belong to the served router");
    for (auto& e : s.errors) impl.errors.push_back(std::move(e));
    for (auto& r : s.routes) {
        auto& p = r->meta->path;
        // "/api" + "/" is "/api" itself.
        p = p == "/" ? std::string(prefix) : std::string(prefix) + p;
        impl.routes.push_back(std::move(r));
    }
    return *this;
}

Router& Router::merge(Router other) {
    auto& impl = *impl_;
    if (!impl.open("merging a router")) return *this;
    auto& o = *other.impl_;
    if (!o.outer.empty()) impl.error("merging: outer layers belong to the served router");
    for (auto& e : o.errors) impl.errors.push_back(std::move(e));
    for (auto& r : o.routes) impl.routes.push_back(std::move(r));
    return *this;
}

std::vector<RouteInfo> Router::routes() const {
    std::vector<RouteInfo> out;
    out.reserve(impl_->routes.size());
    for (const auto& r : impl_->routes)
        out.push_back({r->method, r->meta->path, r->group, r->label, r->limit.value_or(kDefaultBodyLimit), r->meta});
    return out;
}

std::string Router::table() const {
    std::string out;
    for (const auto& r : routes()) {
        out += method_name(r.method);
        out += '\t';
        out += r.path;
        out += '\t';
        out += r.group;
        out += '\t';
        out += r.label;
        out += '\n';
    }
    return out;
}

Result<void> Router::finish() {
    auto& impl = *impl_;
    if (impl.finished) return impl.finish_result;

    for (auto& r : impl.routes) {
        r->meta->body_limit = r->limit.value_or(kDefaultBodyLimit);
        r->meta->decodes_body = r->inflate;
        r->chain.handler = r->handler;
        for (const auto& l : r->layers) r->chain.layers.push_back(l.layer);

        auto segments = parse_template(r->meta->path);
        if (!segments) continue;  // already reported at registration
        Node* node = &impl.root;
        for (const auto& s : *segments) {
            if (s.param) {
                if (!node->param) node->param = std::make_unique<Node>();
                node = node->param.get();
            } else {
                node = &node->static_child_or_add(s.text);
            }
        }
        if (!node->entry) {
            impl.paths.push_back(std::make_unique<PathEntry>());
            node->entry = impl.paths.back().get();
            node->entry->first = r.get();
        }
        auto& slot = node->entry->by_method[static_cast<std::size_t>(r->method)];
        if (slot) {
            impl.error(describe(r->method, r->meta->path) + ": registered twice (also as " + slot->meta->path + ")");
            continue;
        }
        slot = r.get();
        node->entry->order.push_back(r->method);
    }

    for (auto& p : impl.paths) {
        std::string allow;
        bool explicit_head = p->by_method[static_cast<std::size_t>(Method::head)] != nullptr;
        for (Method m : p->order) {
            if (!allow.empty()) allow += ',';
            allow += method_name(m);
            if (m == Method::get && !explicit_head) allow += ",HEAD";
        }
        for (const auto& l : p->first->layers)
            if (l.on_405) p->not_allowed.layers.push_back(l.layer);
        p->not_allowed.handler = [allow = std::move(allow)](Request&) -> Task<Response> {
            Response r(405);
            r.headers.set("allow", allow);
            co_return r;
        };
    }

    impl.outer_chain.layers = impl.outer;
    impl.outer_chain.handler = [](Request& req) -> Task<Response> {
        const auto* chain = static_cast<const detail::Chain*>(RA::endpoint(req));
        if (!chain) return not_found();
        return Next(chain, 0)(req);
    };

    impl.finished = true;
    if (!impl.errors.empty()) {
        std::string all;
        for (const auto& e : impl.errors) {
            if (!all.empty()) all += "; ";
            all += e;
        }
        impl.finish_result = fail("the router is not assembled correctly: " + all);
    }
    return impl.finish_result;
}

void Router::match(Request& req) const {
    RA::clear_params(req);
    std::string_view path = req.path();
    const PathEntry* p = nullptr;
    if (!path.empty() && path.front() == '/') p = find(impl_->root, path.substr(1), req);
    if (!p) {
        RA::clear_params(req);
        RA::set_route(req, nullptr, nullptr);
        return;
    }
    const RouteEntry* r = nullptr;
    Method m = req.method();
    if (m != Method::other) r = p->by_method[static_cast<std::size_t>(m)];
    if (!r && m == Method::head) r = p->by_method[static_cast<std::size_t>(Method::get)];
    if (r) RA::set_route(req, r->meta.get(), &r->chain);
    else RA::set_route(req, p->first->meta.get(), &p->not_allowed);
}

Task<Response> Router::handle(Request& req) const {
    if (!impl_->finished) return unfinished();
    if (!RA::routed(req)) match(req);
    return Next(&impl_->outer_chain, 0)(req);
}

}  // namespace nubo::core::http
