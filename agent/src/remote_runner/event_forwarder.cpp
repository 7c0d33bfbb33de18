#include "agent/src/remote_runner/event_forwarder.hpp"

#include "agent/src/cli/process_tree.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nubo::remote_runner {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

runners::RunnerEvent record(std::string kind, std::optional<std::string> tool, std::string text) {
    return runners::RunnerEvent{std::move(kind), std::move(tool), std::move(text)};
}

}  // namespace

std::optional<runners::RunnerEvent> map_event(const cli::StreamEvent& event, const redaction::Redactor& redactor,
                                              bool tool_timing) {
    auto clipped = cli::redacted_clip(event, redactor, kEventTextLimit);
    using Out = std::optional<runners::RunnerEvent>;
    return std::visit(
        Overloaded{
            [](const cli::stream::SessionStarted& e) -> Out { return record("text", {}, "Session started: " + e.id); },
            [](const cli::stream::ChildStarted&) -> Out { return std::nullopt; },
            [](const cli::stream::ToolCall& e) -> Out { return record("tool", e.name, e.input); },
            [](const cli::stream::ToolResult& e) -> Out { return record("result", e.name, e.output); },
            [tool_timing](const cli::stream::ToolTimed& e) -> Out {
                if (!tool_timing) return std::nullopt;
                // nlohmann's objects keep their keys sorted: durationMs, id, startedAtMs.
                nlohmann::json text{{"durationMs", e.duration_ms}, {"id", e.id}, {"startedAtMs", e.started_at_ms}};
                return record("tool_timing", e.name, text.dump());
            },
            [](const cli::stream::Text& e) -> Out { return record("text", {}, e.text); },
            [](const cli::stream::Error& e) -> Out { return record("error", {}, e.message); },
            [](const cli::stream::UsageUpdate&) -> Out { return std::nullopt; },
        },
        clipped);
}

bool UsageThrottle::admit(std::chrono::steady_clock::time_point now) {
    if (last_ && now - *last_ < kEvery) return false;
    last_ = now;
    return true;
}

core::Task<void> drain_events(redaction::Redactor redactor, outbox::Lane lane, cli::EventChannel::Receiver events,
                              std::shared_ptr<SessionSlot> session, cli::SpawnSink spawn_sink, bool tool_timing) {
    UsageThrottle usage;
    while (auto event = co_await events.recv()) {
        if (auto* started = std::get_if<cli::stream::SessionStarted>(&*event)) {
            session->set(started->id);
        } else if (auto* child = std::get_if<cli::stream::ChildStarted>(&*event)) {
            // Children started through the job's own context are in the sink already; a child
            // already gone is still recorded, without a start, so it is never mistaken later.
            cli::SpawnRecord r{child->pid, cli::process_start_us(child->pid)};
            std::lock_guard g(spawn_sink->mutex);
            if (std::ranges::find(spawn_sink->records, r) == spawn_sink->records.end()) spawn_sink->records.push_back(r);
            continue;
        } else if (auto* update = std::get_if<cli::stream::UsageUpdate>(&*event)) {
            if (usage.admit(std::chrono::steady_clock::now())) lane.push(record("usage", {}, update->usage.to_json()));
            continue;
        }
        if (auto mapped = map_event(*event, redactor, tool_timing)) lane.push(std::move(*mapped));
    }
}

}  // namespace nubo::remote_runner
