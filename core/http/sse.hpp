#pragma once
// Server-sent events: a response whose body a coroutine produces over time. Each event leaves as
// soon as it is sent; the stream is never compressed; it ends when the producer returns or the
// client goes away (the producer is then cancelled at its next wait, and send() answers false).
//
//   co_return event_stream([rx](SseStream& out) -> Task<void> {
//       while (auto item = co_await rx->next())
//           if (!co_await out.send(SseEvent("wake", item->json()))) co_return;
//   });
#include "core/http/response.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::http {

struct SseEvent {
    // Constructors, not an aggregate: g++ 12 destroys an aggregate temporary twice when it stands
    // inside a co_await expression, as in `co_await out.send({...})`.
    SseEvent() = default;
    explicit SseEvent(std::string data_) : data(std::move(data_)) {}
    SseEvent(std::string event_, std::string data_, std::string id_ = {})
        : event(std::move(event_)), data(std::move(data_)), id(std::move(id_)) {}

    std::string event;  // "event:" line, left out when empty
    std::string data;   // one "data:" line per line of text
    std::string id;     // "id:" line, left out when empty
    std::optional<std::chrono::milliseconds> retry;
};

// The producer's side of the stream.
class SseStream {
public:
    virtual ~SseStream() = default;
    // False once the client has gone away.
    virtual Task<bool> send(const SseEvent& event) = 0;
    // A comment line (": text"), which clients ignore.
    virtual Task<bool> comment(std::string_view text) = 0;
};

struct SseKeepAlive {
    std::chrono::milliseconds interval{15000};
    std::string text;  // the comment sent after `interval` without other output
};

using SseProducer = std::function<Task<void>(SseStream&)>;

// A 200 `text/event-stream` response (with `cache-control: no-cache`); add headers to it as to
// any other response.
Response event_stream(SseProducer producer, std::optional<SseKeepAlive> keep_alive = SseKeepAlive{});

// The wire form of one event, ending in the blank line. Line breaks in `event` and `id` are
// dropped, since they would start new fields.
std::string format_sse_event(const SseEvent& event);

}  // namespace nubo::core::http
