#include "api/src/routes/world/live_stream.hpp"

#include "api/src/routes/world/replies.hpp"
#include "api/src/serving/metrics.hpp"
#include "api/src/state.hpp"
#include "core/http/sse.hpp"
#include "core/log/log.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/event_scope/world_hidden.hpp"
#include "shared/src/feeds/feeds.hpp"
#include "shared/src/feeds/stream_reads.hpp"
#include "shared/src/orgs/people.hpp"
#include "shared/src/quests/open_rooms.hpp"
#include "shared/src/rooms/rooms.hpp"
#include "shared/src/signals/signals.hpp"
#include "shared/src/slack/slack_events.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace nubo::routes::world {

namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using core::http::SseEvent;
using core::http::SseStream;
using events::WorldEvent;

constexpr std::int64_t kPage = 500;
// A client further behind than this reloads instead of replaying.
constexpr std::int64_t kMostReplayed = 2000;
constexpr auto kReread = 30s;
constexpr auto kRetryPause = 2s;
// Signals that need no scope trust a membership check this young.
constexpr auto kMembershipFresh = 10s;
// How often a page held at a gap looks whether the writers that could fill it have ended.
constexpr auto kHoldPoll = 100ms;
constexpr auto kKeepAlive = 15s;

// The viewer's standing, read afresh for every page and every checked signal.
struct Access {
    orgs::OrgRole org_role{};
    bool admin() const { return orgs::access_role(org_role) == orgs::Role::admin; }
    bool full() const { return orgs::access_role(org_role) >= orgs::Role::write; }
};

std::vector<Uuid> rooms_of(const std::vector<WorldEvent>& events) {
    std::vector<Uuid> out;
    for (const auto& e : events)
        if (auto room = rooms::scoped_room(e.payload)) out.push_back(*room);
    return out;
}

std::vector<Uuid> parts_of(const std::vector<WorldEvent>& events) {
    std::vector<Uuid> out;
    for (const auto& e : events)
        if (auto part = rooms::scoped_part(e)) out.push_back(*part);
    return out;
}

// One connection's state, owned by its body for the body's whole life.
class WorldStream {
public:
    WorldStream(const api::AppState& state, const Uuid& user, const orgs::Viewer& viewer, std::int64_t cursor,
                std::vector<std::int64_t> stored, std::optional<std::int64_t> resync_head,
                std::optional<std::int64_t> replay_head)
        : state_(state),
          user_(user),
          viewer_(viewer),
          org_(viewer.org_id.value_or(Uuid{})),
          cursor_(cursor),
          settled_(cursor),
          stored_(std::move(stored)),
          resync_head_(resync_head),
          replay_head_(replay_head),
          wakes_(state.events.subscribe()),
          signals_(state.signals.subscribe()),
          coin_(std::random_device{}()) {}

    core::Task<void> run(SseStream& out) {
        serving::metrics::Open open("world");
        membership_at_ = Clock::now();
        if (resync_head_) {
            nlohmann::json head = {{"head", *resync_head_}};
            if (!co_await out.send(SseEvent("resync", head.dump()))) co_return;
        }
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            auto step = co_await read_page(out);
            if (step == Step::ended) co_return;
            if (step == Step::pause) {
                timer.expires_after(kRetryPause);
                co_await timer.async_wait(asio::use_awaitable);
                continue;
            }
            if (!co_await wait(out, timer)) co_return;
        }
    }

private:
    enum class Step { waiting, pause, ended };

    const Uuid& user() const { return user_; }
    std::optional<Uuid> org_opt() const { return viewer_.org_id; }

    // Reads the log after the cursor and sends what the viewer may see of it.
    core::Task<Step> read_page(SseStream& out) {
        const auto& store = state_.store;
        if (hold_) {
            auto writers = hold_->writers;
            auto done = co_await store.transact(feeds::writers_done_in, writers);
            if (!done) {
                core::log::warn(kLogTarget, "world stream read failed", {{"error", done.error().what()}});
                co_return Step::waiting;
            }
            if (!*done) co_return Step::waiting;
            settled_ = std::max(settled_, hold_->through);
            hold_.reset();
        }
        auto page = co_await store.transact(feeds::stream_page_in, cursor_, kPage, org_, settled_);
        if (!page) {
            core::log::warn(kLogTarget, "world stream read failed", {{"error", page.error().what()}});
            co_return Step::waiting;
        }
        settled_ = std::max(settled_, page->settled);
        hold_ = page->hold;
        if (!stored_.empty() && cursor_ >= stored_.back()) stored_.clear();
        if (page->events.empty()) co_return Step::waiting;
        const auto& events = page->events;

        auto org = org_opt();
        std::optional<Uuid> reader = user(), no_agent;
        auto [role, channels, own] = co_await (store.transact(orgs::role_in_org_in, org, user()) &&
                                               store.transact(channels::hidden_channels_among_in, events, reader, no_agent) &&
                                               store.transact(agents::owned_agent_ids_in, user()));
        if (!role) {
            core::log::warn(kLogTarget, "world stream membership check failed", {{"error", role.error().what()}});
            co_return Step::pause;
        }
        if (!*role) co_return Step::ended;
        membership_at_ = Clock::now();
        Access access{**role};

        auto fresh = viewer_with(access);
        auto room_ids = rooms_of(events);
        auto part_ids = parts_of(events);
        auto [hidden, rooms, parts] =
            co_await (store.transact(feeds::hidden_agents_in, user(), access.admin(), org_) &&
                      store.transact(quests::open_rooms_in, room_ids, fresh) &&
                      store.transact(feeds::visible_parts_in, part_ids, user(), access.admin(), access.full(), org_));
        const Error* failed = !channels ? &channels.error()
                              : !own    ? &own.error()
                              : !hidden ? &hidden.error()
                              : !rooms  ? &rooms.error()
                              : !parts  ? &parts.error()
                                        : nullptr;
        if (failed) {
            core::log::warn(kLogTarget, "world stream scope failed", {{"error", failed->what()}});
            co_return Step::pause;
        }
        EventScope scope{.user = user(),
                         .hidden_agents = std::move(*hidden),
                         .own_agents = std::move(*own),
                         .admin = access.admin(),
                         .hidden_channels = std::move(*channels),
                         .open_rooms = std::move(*rooms),
                         .open_parts = std::move(*parts)};
        for (auto& event : page->events) {
            auto seq = event.seq;
            // The cursor passes every examined event, seen or not, so none is examined twice.
            cursor_ = seq;
            if (std::binary_search(stored_.begin(), stored_.end(), seq)) continue;
            auto seen = visible_event(std::move(event), scope);
            if (!seen) continue;
            auto text = wire_event(*seen, replay_head_);
            if (!text) continue;
            if (!co_await out.send(SseEvent("world", std::move(*text), std::to_string(seq)))) co_return Step::ended;
        }
        co_return Step::waiting;
    }

    orgs::Viewer viewer_with(const Access& access) const {
        if (!viewer_.org_id) return viewer_;
        return orgs::Viewer::in_org(user(), *viewer_.org_id, access.org_role, viewer_.instance_admin);
    }

    bool ours(const std::optional<Uuid>& org) const { return !org || *org == org_; }

    // Waits for a wake-up of this organisation or the read deadline, handling live signals
    // meanwhile. False when the stream is to end.
    core::Task<bool> wait(SseStream& out, asio::steady_timer& timer) {
        timer.expires_after(hold_ ? std::chrono::steady_clock::duration(kHoldPoll) : kReread);
        for (;;) {
            co_await (wakes_.ready() || signals_.ready() || timer.async_wait(asio::use_awaitable));
            bool read = timer.expiry() <= Clock::now();
            // Neither channel goes first every time.
            bool wakes_first = (coin_() & 1) != 0;
            for (int turn = 0; turn < 2; ++turn) {
                auto outcome = (turn == 0) == wakes_first ? take_wakes() : co_await take_signals(out);
                if (outcome == Take::end) co_return false;
                if (outcome == Take::read) read = true;
            }
            if (read) co_return true;
        }
    }

    enum class Take { nothing, read, end };

    // Drains every waiting wake-up without waiting; one of this organisation (or a lag, which may
    // hide one) calls for a read.
    Take take_wakes() {
        Take out = Take::nothing;
        while (auto got = wakes_.try_recv()) {
            if (std::holds_alternative<core::Closed>(*got)) return Take::end;
            if (std::holds_alternative<core::Lagged>(*got) || ours(std::get<0>(*got).org_id)) out = Take::read;
        }
        return out;
    }

    // Handles every live signal waiting now.
    core::Task<Take> take_signals(SseStream& out) {
        while (auto got = signals_.try_recv()) {
            if (std::holds_alternative<core::Closed>(*got)) co_return Take::end;
            if (std::holds_alternative<core::Lagged>(*got)) continue;  // the missed signals are lost
            const auto& signal = std::get<0>(*got);
            if (!signal || !ours(signal->org_id)) continue;
            auto text = co_await live_signal(*signal);
            if (text.ended) co_return Take::end;
            if (text.data && !co_await out.send(SseEvent("world", std::move(*text.data)))) co_return Take::end;
        }
        co_return Take::nothing;
    }

    struct SignalOutcome {
        std::optional<std::string> data{};
        bool ended = false;
    };

    core::Task<SignalOutcome> live_signal(const WorldEvent& signal) {
        const auto& store = state_.store;
        bool scoped = signals::needs_scope(signal);
        std::optional<Access> access;
        if (scoped || Clock::now() - membership_at_ > kMembershipFresh) {
            auto org = org_opt();
            auto role = co_await store.transact(orgs::role_in_org_in, org, user());
            if (!role) co_return SignalOutcome{};
            if (!*role) co_return SignalOutcome{.ended = true};
            membership_at_ = Clock::now();
            access = Access{**role};
        }
        if (slack::hidden_from(signal, user()) || nubo::hidden_from(signal, user())) co_return SignalOutcome{};
        if (!scoped) co_return SignalOutcome{.data = signal.to_json()};

        // A scoped signal always had its role read above.
        std::vector<WorldEvent> one{signal};
        std::optional<Uuid> reader = user(), no_agent;
        auto hidden = co_await store.transact(feeds::hidden_agents_in, user(), access->admin(), org_);
        if (!hidden) co_return SignalOutcome{};
        auto channels = co_await store.transact(channels::hidden_channels_among_in, one, reader, no_agent);
        if (!channels) co_return SignalOutcome{};
        auto own = co_await store.transact(agents::owned_agent_ids_in, user());
        if (!own) co_return SignalOutcome{};
        auto fresh = viewer_with(*access);
        auto room_ids = rooms_of(one);
        auto rooms = co_await store.transact(quests::open_rooms_in, room_ids, fresh);
        if (!rooms) co_return SignalOutcome{};
        auto part_ids = parts_of(one);
        auto parts =
            co_await store.transact(feeds::visible_parts_in, part_ids, user(), access->admin(), access->full(), org_);
        if (!parts) co_return SignalOutcome{};
        EventScope scope{.user = user(),
                         .hidden_agents = std::move(*hidden),
                         .own_agents = std::move(*own),
                         .admin = access->admin(),
                         .hidden_channels = std::move(*channels),
                         .open_rooms = std::move(*rooms),
                         .open_parts = std::move(*parts)};
        auto seen = visible_event(signal, scope);
        if (!seen) co_return SignalOutcome{};
        co_return SignalOutcome{.data = seen->to_json()};
    }

    const api::AppState& state_;
    Uuid user_;
    orgs::Viewer viewer_;
    Uuid org_;
    std::int64_t cursor_;
    // Every gap at or below this number is final: no writer can fill it any more.
    std::int64_t settled_;
    std::optional<feeds::Hold> hold_{};
    // Events stored before the stream started that lie above its cursor: passed, never sent.
    std::vector<std::int64_t> stored_;
    std::optional<std::int64_t> resync_head_;
    std::optional<std::int64_t> replay_head_;
    api::EventWakes::Receiver wakes_;
    api::LiveSignals::Receiver signals_;
    Clock::time_point membership_at_{};
    std::minstd_rand coin_;
};

// The newest sequence number of the whole log, none when it is empty.
core::Task<Result<std::optional<std::int64_t>>> log_head(const api::AppState& state) {
    std::optional<Uuid> any_agent;
    auto newest = co_await state.store.transact(feeds::recent_events_in, any_agent, std::int64_t{1});
    if (!newest) co_return std::unexpected(newest.error());
    if (newest->empty()) co_return std::optional<std::int64_t>{};
    co_return newest->back().seq;
}

}  // namespace

std::optional<std::int64_t> event_id_cursor(std::string_view header) {
    for (unsigned char c : header)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    auto first = header.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    header = header.substr(first, header.find_last_not_of(" \t") - first + 1);
    bool negative = header.front() == '-';
    if (header.front() == '+' || negative) header.remove_prefix(1);
    if (header.empty() || !std::all_of(header.begin(), header.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parsed with its sign, so that the most negative number fits.
    std::string text = negative ? "-" + std::string(header) : std::string(header);
    std::int64_t value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> wire_event(const WorldEvent& event, const std::optional<std::int64_t>& replay_head) {
    auto value = nlohmann::json::parse(event.to_json(), nullptr, false);
    if (!value.is_object()) return std::nullopt;
    if (replay_head && *replay_head >= event.seq) value["replayed"] = true;
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

core::Task<api::ApiResult<>> stream(const api::AppState& state, core::http::Ext<auth::UserId> user,
                                    core::http::Ext<orgs::Viewer> viewer, core::http::Query<EventsQuery> query,
                                    const core::http::Headers& headers) {
    std::optional<std::int64_t> cursor = query->after;
    if (auto header = headers.get("last-event-id"))
        if (auto named = event_id_cursor(*header)) cursor = std::max(cursor.value_or(*named), *named);
    auto org = viewer->org_id.value_or(Uuid{});
    std::optional<std::int64_t> resync_head, replay_head, start_head;
    if (!cursor) {
        // A fresh connection starts at the end of the log: nothing stored is replayed.
        auto head = co_await log_head(state);
        if (!head) co_return std::unexpected(internal(head.error()));
        start_head = head->value_or(0);
    } else {
        auto gap = co_await state.store.transact(feeds::log_gap_in, org, *cursor, kMostReplayed + 1);
        if (!gap) co_return std::unexpected(internal(gap.error()));
        if (*cursor < 0 || gap->missed > kMostReplayed || *cursor > gap->head) {
            resync_head = gap->head;
            start_head = gap->head;
        } else {
            auto head = co_await log_head(state);
            if (!head) co_return std::unexpected(internal(head.error()));
            replay_head = *head;
        }
    }
    std::vector<std::int64_t> stored;
    if (start_head) {
        // An event below the head whose writer has not committed yet must still come.
        auto start = co_await state.store.transact(feeds::stream_start_in, org, *start_head, kMostReplayed);
        if (!start) co_return std::unexpected(internal(start.error()));
        cursor = start->cursor;
        stored = std::move(start->stored);
    }
    // Subscribed before the body starts: whatever commits from now on is either in the first read
    // or waits in the receiver.
    auto body = std::make_shared<WorldStream>(state, user->id, orgs::Viewer(*viewer), *cursor, std::move(stored),
                                              resync_head, replay_head);
    auto producer = [body](SseStream& out) -> core::Task<void> { co_await body->run(out); };
    auto response = core::http::event_stream(producer, core::http::SseKeepAlive{kKeepAlive, ""});
    response.headers.set("cache-control", "no-cache, no-transform");
    response.headers.set("x-accel-buffering", "no");
    co_return response;
}

}  // namespace nubo::routes::world
