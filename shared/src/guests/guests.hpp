#pragma once
// Guest threads: a person other than an agent's owner talks to the agent in a thread of their own,
// marked on messages and events by "thread_user_id".
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nubo::guests {

// The payload marked as belonging to the thread of `user` (a payload that is not an object
// becomes one); unchanged without a user.
nlohmann::json in_thread(nlohmann::json payload, const std::optional<Uuid>& user);

// An SQL condition over a message aliased `m`: its thread user (the "thread_user_id" of its meta,
// else its author when a person wrote it, else the owner of `agent`) is `user`. Both arguments
// are SQL expressions written by the caller, usually parameter markers.
std::string thread_filter(std::string_view agent, std::string_view user);

// An SQL condition over a message aliased `m` whose thread user (the "thread_user_id" of its meta,
// else its author when a person wrote it) is `user`, an SQL expression of the caller. A known
// viewer (the owner) also sees the messages that belong to no thread.
std::string thread_filter_known(bool known, std::string_view user);

}  // namespace nubo::guests
