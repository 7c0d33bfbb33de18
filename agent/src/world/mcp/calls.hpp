#pragma once
// What the tool bodies share: how a body is called, the readers of tool arguments and the small
// text helpers of the replies.
#include "agent/src/world/mcp/server.hpp"
#include "agent/src/world/mcp/short_text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::mcp {

// One tool body. The server outlives the call; the arguments are the body's own.
using Body = core::Task<Reply> (*)(const Server& server, json arguments);
using Bodies = std::vector<std::pair<std::string_view, Body>>;

// The bodies of each family, by tool name.
const Bodies& directory_bodies();
const Bodies& messaging_bodies();
const Bodies& channel_bodies();
const Bodies& subscription_bodies();
const Bodies& docs_bodies();
const Bodies& schedule_bodies();

// Runs fn(session, server, arguments) in one transaction of the server's store.
template <class F>
core::Task<Reply> in_store(const Server& server, F fn, json arguments) {
    auto store = server.world();
    if (!store) co_return std::unexpected(std::move(store.error()));
    const Server* self = &server;
    co_return co_await (*store)->transact(fn, self, std::move(arguments));
}

// A body that runs whole in one transaction: fn(session, server, arguments).
template <auto Fn>
core::Task<Reply> store_body(const Server& server, json arguments) {
    co_return co_await in_store(server, Fn, std::move(arguments));
}

// The value under the key as given; none when the arguments are no object or lack the key.
const json* arg_value(const json& arguments, std::string_view key);
// The value under the key when it is a string, trimmed; none when missing, of another type or blank.
std::optional<std::string> arg_text(const json& arguments, std::string_view key);
// The same, refused with "{key} is required" when none.
Result<std::string> required_text(const json& arguments, std::string_view key);
// The string elements of an array, in order and untrimmed; other elements are skipped.
std::vector<std::string> arg_texts(const json& arguments, std::string_view key);
// A JSON integer that fits 64 bits; none for anything else.
std::optional<std::int64_t> arg_integer(const json& arguments, std::string_view key);
// A JSON boolean; none for anything else (the text "true" included).
std::optional<bool> arg_flag(const json& arguments, std::string_view key);
// The integer brought into [low, high], or the default when it is not one.
std::int64_t clamped(const json& arguments, std::string_view key, std::int64_t low, std::int64_t high,
                     std::int64_t fallback);

// "Name (@handle)" for a person with a handle, else the name alone (empty without one).
std::string speaker(std::string_view author_kind, const std::optional<std::string>& name);
// "device-name (1a2b3c4d)", "device 1a2b3c4d" without a name, or "the cloud".
std::string device_label(const agents::WorldAgent& agent);
// One line of a usage list: the dollars and tokens of today against the daily budgets.
std::string budget_line(std::string_view name, std::optional<double> budget, double spent, std::int64_t used,
                        std::optional<std::int64_t> token_budget);
// The first 8 characters of the id's text.
std::string short_id(const Uuid& id);
// The time in UTC in a strftime format.
std::string utc(const Timestamp& at, const char* format);

}  // namespace nubo::mcp
