#pragma once
// LISTEN/NOTIFY on a connection of its own (never one of the pool's). The consumer takes events
// one at a time; the listener reconnects by itself and says so, and the consumer decides what to
// log and whether to catch up on what it may have missed.
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace nubo::core::db {

struct Notification {
    std::string channel;
    std::string payload;
};

// LISTEN is in place: the first time, or again after a reconnect. Notifications sent while the
// listener was away are lost, so a consumer may need to look at the database again.
struct Listening {
    bool reconnected = false;
};

// The connection could not be opened.
struct ConnectFailed {
    Error error;
};

// LISTEN failed or the connection dropped.
struct Dropped {
    Error error;
};

using ListenerEvent = std::variant<Notification, Listening, ConnectFailed, Dropped>;

struct ListenerOptions {
    // The pause after a failure before connecting again; it does not grow.
    std::chrono::milliseconds retry_delay{2000};
    std::chrono::seconds connect_timeout{10};
};

class Listener {
public:
    // Channel names are quoted as identifiers, so any name is taken literally.
    Listener(std::string conninfo, std::vector<std::string> channels, ListenerOptions options = {});
    ~Listener();
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;

    // The next event. The first call connects. After ConnectFailed or Dropped the following call
    // waits retry_delay, then connects and listens again. Waiting on the socket does not hold a
    // thread. One caller at a time; an asio cancellation of the wait leaves the listener usable.
    Task<ListenerEvent> next();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nubo::core::db
