#include "agent/src/world/mcp/server.hpp"

#include <algorithm>

namespace nubo::mcp {

namespace {

constexpr std::string_view kProtocolVersion = "2025-06-18";
constexpr int kMethodNotFound = -32601;
// The dispatch's answer for a name it does not know begins so.
constexpr std::string_view kUnknownToolPrefix = "unknown tool ";

// What follows the tool's name when the session kind refuses it.
constexpr std::string_view kQuickRefusal =
    " is not available in a quick chat. Nothing here changes your memory unless your person agrees; use offer_memory "
    "for one line worth keeping.";
constexpr std::string_view kAsideRefusal =
    " is not available in an aside. Asides only answer a question; say what should happen in your answer instead.";
constexpr std::string_view kTaskRefusal =
    " is not available in task sessions, which only get read-only Nubo tools. Put this step in your report so your "
    "main session can do it.";
// A tool that exists but is not in this caller's list: its powers, its owner, the device or the
// quest leave it out, and what is not listed cannot be called either.
constexpr std::string_view kNotListedRefusal = " is not available to this agent here.";

std::string refusal(std::string_view name, SessionKind kind) {
    std::string out(name);
    switch (kind) {
        case SessionKind::quick:
            out += kQuickRefusal;
            break;
        case SessionKind::aside:
            out += kAsideRefusal;
            break;
        default:
            out += kTaskRefusal;
            break;
    }
    return out;
}

json tool_result(std::string text, bool is_error) {
    return {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", is_error}};
}

// The outermost sentence of an error, without the chain of its causes.
const std::string& outermost(const Error& e) { return e.context().empty() ? e.message() : e.context().front(); }

std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The call a tools/call names, with find_tools and use_tool resolved through an index catalogue.
CallTarget resolve(const json& params, const Catalog* index) {
    std::string name;
    json arguments = json::object();
    if (params.is_object()) {
        if (auto n = params.find("name"); n != params.end()) name = text_of(*n);
        if (auto a = params.find("arguments"); a != params.end()) arguments = *a;
    }
    if (!index) return {CallTarget::Call{std::move(name), std::move(arguments)}};
    if (name == "find_tools") {
        std::string query;
        if (arguments.is_object())
            if (auto q = arguments.find("query"); q != arguments.end()) query = text_of(*q);
        return {CallTarget::Answer{index->find(query), false}};
    }
    if (name == "use_tool") {
        auto target = use_tool_target(arguments);
        if (target.name == "use_tool" || target.name == "find_tools")
            return {CallTarget::Answer{index->unknown_note(target.name), true}};
        return {CallTarget::Call{std::move(target.name), std::move(target.arguments)}};
    }
    return {CallTarget::Call{std::move(name), std::move(arguments)}};
}

}  // namespace

Server Server::in_aside(bool on, std::optional<Uuid> session) const {
    Server out = *this;
    out.aside_ = on;
    out.aside_session_ = on ? session : std::nullopt;
    return out;
}

SessionKind Server::kind() const {
    if (quick_session) return SessionKind::quick;
    if (aside_) return SessionKind::aside;
    if (task_session) return SessionKind::task;
    return SessionKind::main_turn;
}

Catalog Server::catalog(std::optional<Delivery> delivery) const {
    return Catalog{listed_tools(), std::string(kLabel), delivery.value_or(default_delivery),
                   static_cast<std::uint8_t>(kind())};
}

CallTarget Server::unwrapped_call(const json& params, Delivery delivery) const {
    if (delivery != Delivery::index) return resolve(params, nullptr);
    auto index = catalog(Delivery::index);
    return resolve(params, &index);
}

core::Task<std::optional<json>> Server::jsonrpc(json message) const {
    if (!message.is_object()) co_return std::nullopt;
    auto id = message.find("id");
    if (id == message.end()) co_return std::nullopt;

    auto method = message.find("method");
    auto name = method != message.end() ? text_of(*method) : std::string();
    static const json kNull;
    auto p = message.find("params");
    const json& params = p != message.end() ? *p : kNull;

    json answer = {{"jsonrpc", "2.0"}, {"id", *id}};
    if (name == "initialize") {
        json version = kProtocolVersion;
        if (params.is_object())
            if (auto v = params.find("protocolVersion"); v != params.end()) version = *v;
        answer["result"] = {{"protocolVersion", std::move(version)},
                            {"capabilities", {{"tools", json::object()}}},
                            {"serverInfo", {{"name", "world"}, {"version", "0.1.0"}}}};
    } else if (name == "ping") {
        answer["result"] = json::object();
    } else if (name == "tools/list") {
        json tools = catalog(Delivery::of_message(message)).listed();  // moved, not copied, into the answer
        answer["result"] = json::object();
        answer["result"]["tools"] = std::move(tools);
    } else if (name == "tools/call") {
        answer["result"] = co_await tool_call(message, params);
    } else {
        answer["error"] = {{"code", kMethodNotFound}, {"message", "method not found"}};
    }
    co_return answer;
}

core::Task<json> Server::tool_call(const json& message, const json& params) const {
    auto delivery = Delivery::of_message(message).value_or(default_delivery);
    // The caller's list, built at most once for this call: the index catalogue, the check that a
    // tool is listed and the note for a missing tool all read it.
    std::optional<Catalog> index;
    auto index_catalog = [&]() -> const Catalog& {
        if (!index) index = catalog(Delivery::index);
        return *index;
    };

    auto target = resolve(params, delivery == Delivery::index ? &index_catalog() : nullptr);
    if (auto* answer = std::get_if<CallTarget::Answer>(&target.target))
        co_return tool_result(std::move(answer->text), answer->is_error);

    auto& call_target = std::get<CallTarget::Call>(target.target);
    if (!allows(call_target.name)) co_return tool_result(refusal(call_target.name, kind()), true);
    if (defined_anywhere(call_target.name)) {
        const auto& listed = index_catalog().tools;
        bool present =
            std::any_of(listed.begin(), listed.end(), [&](const json& t) { return name_of(t) == call_target.name; });
        if (!present) co_return tool_result(call_target.name + std::string(kNotListedRefusal), true);
    }

    auto reply = co_await call(call_target.name, std::move(call_target.arguments));
    if (reply) co_return tool_result(std::move(*reply), false);
    auto text = outermost(reply.error());
    if (delivery == Delivery::index && text.starts_with(kUnknownToolPrefix))
        co_return tool_result(index_catalog().unknown_note(call_target.name), true);
    co_return tool_result(text, true);
}

}  // namespace nubo::mcp
