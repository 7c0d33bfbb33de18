// The live event stream through the router as mounted: where a connection starts (fresh, replay,
// resync), what each viewer is sent, and that an event committed late below one already read is
// still sent, once and in order: on an open stream, on a reconnection and on a fresh start.
#include "api/src/routes/world/live_stream.hpp"
#include "api/src/state.hpp"
#include "api/tests/support/metrics_support.hpp"
#include "api/tests/support/person_routes.hpp"
#include "core/db/session.hpp"
#include "core/tests/support/run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace nubo;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

struct Frame {
    std::string event, id;
    json data;
};

std::vector<Frame> frames_of(const std::string& text) {
    std::vector<Frame> out;
    std::size_t at = 0;
    for (auto end = text.find("\n\n"); end != std::string::npos; at = end + 2, end = text.find("\n\n", at)) {
        Frame f;
        std::string block = text.substr(at, end - at), line;
        for (std::size_t p = 0; p <= block.size();) {
            auto nl = std::min(block.find('\n', p), block.size());
            line = block.substr(p, nl - p);
            p = nl + 1;
            if (line.starts_with("event: ")) f.event = line.substr(7);
            if (line.starts_with("id: ")) f.id = line.substr(4);
            if (line.starts_with("data: ")) f.data = json::parse(line.substr(6));
        }
        if (!f.event.empty()) out.push_back(std::move(f));
    }
    return out;
}

// A client that keeps everything the stream writes.
struct TextWriter : core::http::BodyWriter {
    std::string text;
    core::Task<bool> write(std::string_view data) override {
        text += data;
        co_return true;
    }
};

class LiveStream : public nubo::testing::PersonRoutes<LiveStream> {
protected:
    static void SetUpTestSuite() {
        PersonRoutes::SetUpTestSuite();
        secret_agent_ = world_->make.agent({.owner = ann_, .org = acme_, .visibility = "private"});
    }

    static std::int64_t emit(core::db::Session& s, const std::string& type, std::optional<Uuid> agent = std::nullopt,
                             json payload = json::object()) {
        auto seq = s.query_scalar<std::int64_t>(
            "INSERT INTO world_events (type, payload, agent_id, org_id) VALUES ($1, $2, $3, $4) RETURNING seq", type,
            payload, agent, acme_);
        if (!seq) throw std::runtime_error(seq.error().what());
        return *seq;
    }
    static std::int64_t emit(const std::string& type, std::optional<Uuid> agent = std::nullopt,
                             json payload = json::object()) {
        return emit(world_->conn, type, agent, std::move(payload));
    }
    static void wake() {
        auto tx = world_->state->events;
        tx.send(events::EventWake{.org_id = acme_});
    }

    // Opens the stream as `user` and runs it beside `script` until the script ends (or 10 s pass);
    // gives the frames sent meanwhile.
    static std::vector<Frame> stream(const Uuid& user, const std::string& query, std::optional<std::string> last_id,
                                     const std::function<core::Task<void>(const std::string&)>& script) {
        std::vector<std::pair<std::string, std::string>> headers = {{"cookie", nubo::testing::session_cookie(user)}};
        if (last_id) headers.emplace_back("last-event-id", *last_id);
        auto req = nubo::testing::make_request("GET", "/api/world/stream" + query, headers);
        auto res = nubo::testing::run_task(world_->router.handle(req));
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.headers.get("cache-control"), "no-cache, no-transform");
        TextWriter writer;
        using namespace boost::asio::experimental::awaitable_operators;
        nubo::testing::run_task([&]() -> core::Task<void> {
            boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, 10s);
            co_await (res.stream->run(writer) || script(writer.text) || limit.async_wait(boost::asio::use_awaitable));
        }());
        return frames_of(writer.text);
    }

    // Waits until the text holds `count` world frames.
    static core::Task<void> until_frames(const std::string& text, std::size_t count) {
        boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
        for (;;) {
            std::size_t n = 0;
            for (const auto& f : frames_of(text)) n += f.event == "world";
            if (n >= count) co_return;
            tick.expires_after(20ms);
            co_await tick.async_wait(boost::asio::use_awaitable);
        }
    }
    static core::Task<void> pause(std::chrono::milliseconds d) {
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
        co_await t.async_wait(boost::asio::use_awaitable);
    }

    static inline Uuid secret_agent_;
};

std::vector<std::string> ids(const std::vector<Frame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(f.event + ":" + f.id);
    return out;
}

TEST(EventIdCursor, ReadsWhatBrowsersSend) {
    struct Case {
        std::string header;
        std::optional<std::int64_t> cursor;
    } cases[] = {{"42", 42},      {" 42\t", 42}, {"+42", 42},         {"-1", -1},
                 {"", {}},        {"-", {}},     {"4x", {}},          {"99999999999999999999", {}},
                 {"4\x01" "2", {}}, {"\xc3\xa9", {}}, {"-9223372036854775808", INT64_MIN}};
    for (const auto& c : cases) EXPECT_EQ(routes::world::event_id_cursor(c.header), c.cursor) << c.header;
}

TEST_F(LiveStream, ReplaysWhatWasMissedToEachViewerAsTheyMaySeeIt) {
    auto hidden = emit("agent.status", secret_agent_);
    auto open = emit("agent.created");
    auto after = std::to_string(hidden - 1);
    auto replay = [&](const Uuid& user) {
        return stream(user, "", after, [](const std::string& text) { return until_frames(text, 1); });
    };
    auto to_bob = replay(bob_);
    ASSERT_EQ(ids(to_bob), (std::vector<std::string>{"world:" + std::to_string(open)})) << "not another's private agent";
    EXPECT_EQ(to_bob[0].data["replayed"], true);
    EXPECT_EQ(to_bob[0].data["type"], "agent.created");

    auto to_boss = stream(boss_, "", after, [](const std::string& text) { return until_frames(text, 2); });
    EXPECT_EQ(ids(to_boss), (std::vector<std::string>{"world:" + std::to_string(hidden), "world:" + std::to_string(open)}));

    // `after` and the header: the larger counts; a header of letters is no cursor.
    auto from_after = stream(boss_, "?after=" + std::to_string(hidden), "junk",
                             [](const std::string& text) { return until_frames(text, 1); });
    EXPECT_EQ(ids(from_after), (std::vector<std::string>{"world:" + std::to_string(open)}));
}

TEST_F(LiveStream, ResyncsPastTheHeadAndAFreshStreamSendsOnlyWhatIsNew) {
    auto head = emit("agent.created");
    auto resynced = stream(ann_, "", std::to_string(head + 1), [](const std::string& text) -> core::Task<void> {
        while (text.find("\n\n") == std::string::npos) co_await pause(20ms);
    });
    ASSERT_FALSE(resynced.empty());
    EXPECT_EQ(resynced[0].event, "resync");
    EXPECT_EQ(resynced[0].data, (json{{"head", head}}));

    std::int64_t later = 0;
    auto fresh = stream(ann_, "", std::nullopt, [&](const std::string& text) -> core::Task<void> {
        co_await pause(200ms);
        later = co_await core::blocking([] { return emit("agent.updated"); });
        wake();
        co_await until_frames(text, 1);
    });
    ASSERT_EQ(ids(fresh), (std::vector<std::string>{"world:" + std::to_string(later)})) << "nothing stored is replayed";
    EXPECT_FALSE(fresh[0].data.contains("replayed"));
}

TEST_F(LiveStream, AnEventCommittedLateBelowOneAlreadyCommittedIsSentInOrder) {
    auto start = emit("agent.created");
    auto writer = core::db::Conn::open(world_->url);
    ASSERT_TRUE(writer);
    std::int64_t slow = 0, fast = 0;
    std::size_t before_commit = 0;
    auto got = stream(ann_, "", std::to_string(start), [&](const std::string& text) -> core::Task<void> {
        co_await core::blocking([&] {
            (void)writer->exec_script("BEGIN");
            slow = emit(*writer, "agent.status");
            fast = emit("agent.updated");
        });
        wake();
        co_await pause(500ms);
        before_commit = frames_of(text).size();
        co_await core::blocking([&] { (void)writer->exec_script("COMMIT"); });
        wake();
        co_await until_frames(text, 2);
        co_await pause(200ms);
    });
    EXPECT_EQ(before_commit, 0u) << "the later event waits while the earlier one may still commit";
    EXPECT_EQ(ids(got), (std::vector<std::string>{"world:" + std::to_string(slow), "world:" + std::to_string(fast)}));
}


TEST_F(LiveStream, AStartWhileAnEarlierEventIsUncommittedStillSendsItButNothingStoredBefore) {
    // A fresh start and a resync start both begin at the head; the event held open below it comes
    // once it commits, and the one already stored above it does not.
    for (std::optional<std::string> last_id : {std::optional<std::string>{}, std::optional<std::string>{"999999999"}}) {
        auto writer = core::db::Conn::open(world_->url);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->exec_script("BEGIN"));
        auto slow = emit(*writer, "agent.status");
        auto stored = emit("agent.updated");
        auto got = stream(ann_, "", last_id, [&](const std::string& text) -> core::Task<void> {
            co_await pause(300ms);
            co_await core::blocking([&] { (void)writer->exec_script("COMMIT"); });
            wake();
            co_await until_frames(text, 1);
            co_await pause(200ms);
        });
        std::vector<std::string> world;
        for (const auto& f : got)
            if (f.event == "world") world.push_back(f.id);
        EXPECT_EQ(world, std::vector<std::string>{std::to_string(slow)}) << "stored " << stored;
        EXPECT_EQ(got.front().event, last_id ? "resync" : "world");
    }
}

TEST_F(LiveStream, EightConcurrentWritersReachAnOpenStreamAndAReconnectionOnceEachInOrder) {
    auto start = emit("agent.created");
    auto held_writer = core::db::Conn::open(world_->url);
    ASSERT_TRUE(held_writer);
    constexpr int kWriters = 8, kEach = 15;
    std::int64_t held = 0;
    std::vector<std::int64_t> written;
    std::mutex written_mutex;  // guards written
    std::string reconnect_from;
    std::vector<Frame> reconnected;

    auto first = stream(ann_, "", std::to_string(start), [&](const std::string& text) -> core::Task<void> {
        co_await core::blocking([&] {
            (void)held_writer->exec_script("BEGIN");
            held = emit(*held_writer, "agent.status");
            std::vector<std::thread> writers;
            for (int w = 0; w < kWriters; ++w) {
                writers.emplace_back([&] {
                    auto conn = core::db::Conn::open(world_->url).value();
                    for (int i = 0; i < kEach; ++i) {
                        auto seq = emit(conn, "agent.updated");
                        std::lock_guard lock(written_mutex);
                        written.push_back(seq);
                    }
                });
            }
            for (auto& t : writers) t.join();
        });
        wake();
        co_await pause(300ms);
        // A client that was cut off reconnects from the last id it had, while the held event is
        // still open.
        auto sent = frames_of(text);
        reconnect_from = sent.empty() ? std::to_string(start) : sent.back().id;
        std::vector<std::pair<std::string, std::string>> headers = {
            {"cookie", nubo::testing::session_cookie(ann_)}, {"last-event-id", reconnect_from}};
        auto req = nubo::testing::make_request("GET", "/api/world/stream", headers);
        auto res = co_await world_->router.handle(req);
        TextWriter second;
        using namespace boost::asio::experimental::awaitable_operators;
        auto rest = [&]() -> core::Task<void> {
            co_await pause(300ms);
            co_await core::blocking([&] { (void)held_writer->exec_script("COMMIT"); });
            wake();
            co_await until_frames(text, kWriters * kEach + 1);
            auto after = std::stoll(reconnect_from);
            auto due = std::count_if(written.begin(), written.end(), [&](std::int64_t seq) { return seq > after; });
            co_await until_frames(second.text, static_cast<std::size_t>(due) + 1);
            // Time for a frame sent twice to show.
            co_await pause(300ms);
        };
        co_await (res.stream->run(second) || rest());
        reconnected = frames_of(second.text);
    });

    std::vector<std::int64_t> all = written;
    all.push_back(held);
    std::sort(all.begin(), all.end());
    auto check = [&](const std::vector<Frame>& frames, std::int64_t after, const std::string& who) {
        std::vector<std::int64_t> want, got;
        for (auto seq : all)
            if (seq > after) want.push_back(seq);
        for (const auto& f : frames)
            if (f.event == "world") got.push_back(std::stoll(f.id));
        EXPECT_EQ(got, want) << who;
    };
    check(first, start, "the open stream");
    check(reconnected, std::stoll(reconnect_from), "the reconnection");
}

TEST_F(LiveStream, TheGaugeCountsEachOpenStreamUntilItsClientGoesAway) {
    nubo::testing::metrics_on();
    const std::string series = R"(open_streams{stream="world"})";
    auto before = nubo::testing::value_of(series).value_or(0);
    std::vector<std::pair<std::string, std::string>> headers = {{"cookie", nubo::testing::session_cookie(ann_)}};
    auto req = nubo::testing::make_request("GET", "/api/world/stream", headers);
    auto res = nubo::testing::run_task(world_->router.handle(req));
    // A client that is gone: the first write after the event fails.
    struct Gone : core::http::BodyWriter {
        core::Task<bool> write(std::string_view) override { co_return false; }
    } gone;
    std::optional<double> during;
    using namespace boost::asio::experimental::awaitable_operators;
    nubo::testing::run_task([&]() -> core::Task<void> {
        auto watch = [&]() -> core::Task<void> {
            co_await pause(200ms);
            during = nubo::testing::value_of(series);
            co_await core::blocking([] { return emit("agent.updated"); });
            wake();
            co_await pause(10s);
        };
        co_await (res.stream->run(gone) || watch());
    }());
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(nubo::testing::value_of(series).value_or(0), before) << "the stream ended by itself";
}

}  // namespace
