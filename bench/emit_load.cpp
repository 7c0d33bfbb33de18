// The append benchmark behind bench/emit_load.sh: N writer threads, each on its own connection,
// append events for a fixed time, one transaction per event as a handler commits it, through
// events::emit_in (with and without an inbox item) and, as the baseline, a bare INSERT of the same
// payload into a plain table with one pg_notify per commit. Each run begins on empty tables, with
// a listener of its own draining the notifications as the servers' relays would.
//   nubo-bench-emit CONNINFO SECONDS [WRITERS...]    (writers default to 1 8 32)
#include "bench/support.hpp"
#include "core/db/listener.hpp"
#include "core/db/session.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace nubo;
using bench::die;
using bench::must;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = core::asio;
namespace db = core::db;

constexpr auto kWarmUp = 1s;
// How long the listener may lag behind the last commit before the run says it lost notifications.
constexpr auto kCatchUp = 10s;

constexpr std::string_view kBareTable = R"sql(
    CREATE TABLE IF NOT EXISTS bench_bare_events (
        seq BIGSERIAL PRIMARY KEY,
        type TEXT NOT NULL,
        payload JSONB NOT NULL,
        created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()))sql";
constexpr std::string_view kBareInsert = "INSERT INTO bench_bare_events (type, payload) VALUES ($1, $2) RETURNING seq";
constexpr std::string_view kBareNotify = "SELECT pg_notify('bench_bare', $1)";
constexpr std::string_view kBareChannel = "bench_bare";

constexpr std::string_view kInsertPerson =
    "INSERT INTO users (name, email) VALUES ('Ada Bench', 'ada@bench.example') RETURNING id";
constexpr std::string_view kInsertOrg = "INSERT INTO orgs (slug, name) VALUES ('bench', 'Bench') RETURNING id";
constexpr std::string_view kInsertMember = "INSERT INTO org_members (org_id, user_id, role) VALUES ($1, $2, 'owner')";
constexpr std::string_view kInsertAgent = R"sql(
    INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, org_id)
    VALUES ('bench-agent', 'Bench', 'codex', 'm', $1, $2) RETURNING id)sql";

// Each run starts from empty tables, so neither side pays for the rows of the runs before it.
constexpr std::string_view kEmptyTables =
    "TRUNCATE world_events, agent_inbox, bench_bare_events CASCADE; CHECKPOINT";

constexpr std::string_view kSettings = R"sql(
    SELECT string_agg(name || '=' || current_setting(name), ' ' ORDER BY ord)
      FROM unnest(ARRAY['server_version', 'fsync', 'synchronous_commit', 'wal_level', 'full_page_writes',
                        'shared_buffers', 'max_wal_size', 'commit_delay', 'max_connections'])
           WITH ORDINALITY AS t(name, ord))sql";
constexpr std::string_view kTriggers = R"sql(
    SELECT COALESCE(string_agg(tgname, ', ' ORDER BY tgname), 'none')
      FROM pg_trigger WHERE tgrelid = $1::regclass AND NOT tgisinternal)sql";

struct World {
    Uuid person;
    Uuid org;
    Uuid agent;
};

World prepare(db::Conn& conn) {
    return must(conn.transaction([](db::Tx& tx) -> Result<World> {
                    NUBO_TRY(tx.exec(kBareTable));
                    World w;
                    w.person = NUBO_TRY(tx.query_scalar<Uuid>(kInsertPerson));
                    w.org = NUBO_TRY(tx.query_scalar<Uuid>(kInsertOrg));
                    NUBO_TRY(tx.exec(kInsertMember, w.org, w.person));
                    w.agent = NUBO_TRY(tx.query_scalar<Uuid>(kInsertAgent, w.person, w.org));
                    return w;
                }),
                "preparing the person, organisation and agent");
}

// A person's chat message to the agent, as the conversation routes announce it.
events::NewEvent message_created(const World& w) {
    auto event = events::NewEvent::make("message.created")
                     .with_payload({{"message_id", core::to_string(core::new_uuid())},
                                    {"author", "Ada Bench"},
                                    {"author_kind", "user"},
                                    {"body", "Could you look at why the nightly import stopped after the schema "
                                             "change, and open a pull request with the fix and a test for it?"},
                                    {"attachments", events::Json::array()},
                                    {"files", events::Json::array()},
                                    {"links", events::Json::array()},
                                    {"options", nullptr},
                                    {"onboarding", false},
                                    {"answers", nullptr},
                                    {"spoken", false},
                                    {"quote", nullptr},
                                    {"reply_to", nullptr},
                                    {"thread", ""},
                                    {"answer_card", nullptr},
                                    {"task_id", nullptr}});
    event.agent_id = w.agent;
    event.actor_user_id = w.person;
    return event;
}

// One side of the comparison: how it appends one event, and what its listener hears.
struct Side {
    std::string name;
    std::vector<std::string> channels;
    std::uint64_t notifications_per_append;
    std::function<Result<void>(db::Tx&, const World&)> append;
};

std::vector<Side> sides() {
    return {
        {"bare insert", {std::string(kBareChannel)}, 1,
         [](db::Tx& tx, const World& w) -> Result<void> {
             auto event = message_created(w);
             auto seq = NUBO_TRY(tx.query_scalar<std::int64_t>(kBareInsert, event.type, event.payload));
             // The same shape as the event log's own wake-up.
             events::Json wake = {{"seq", seq},
                                 {"type", event.type},
                                 {"agent_id", core::to_string(w.agent)},
                                 {"task_id", nullptr},
                                 {"org_id", core::to_string(w.org)}};
             NUBO_TRY(tx.exec(kBareNotify, wake.dump()));
             return {};
         }},
        {"emit", {"world_events", "agent_inbox"}, 1,
         [](db::Tx& tx, const World& w) -> Result<void> {
             NUBO_TRY(events::emit_in(tx, message_created(w), std::nullopt));
             return {};
         }},
        {"emit + inbox item", {"world_events", "agent_inbox"}, 2,
         [](db::Tx& tx, const World& w) -> Result<void> {
             NUBO_TRY(events::emit_in(tx, message_created(w), events::InboxRequest{w.agent, "message"}));
             return {};
         }},
    };
}

// A LISTEN connection on its own thread that counts what it hears.
class Ear {
public:
    Ear(const std::string& conninfo, std::vector<std::string> channels) : listener_(conninfo, std::move(channels)) {
        asio::co_spawn(io_, hear(), asio::bind_cancellation_slot(stop_.slot(), [](std::exception_ptr) {}));
        thread_ = std::thread([this] { io_.run(); });
        while (!listening_.load() && !failed_.load()) std::this_thread::sleep_for(1ms);
        if (failed_.load()) die("the listener could not listen: " + error_);
    }
    ~Ear() {
        asio::post(io_, [this] { stop_.emit(asio::cancellation_type::terminal); });
        thread_.join();
    }

    // Waits until `expected` notifications arrived or kCatchUp passed; gives the count.
    std::uint64_t heard(std::uint64_t expected) const {
        const auto deadline = Clock::now() + kCatchUp;
        while (heard_.load() < expected && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        return heard_.load();
    }

private:
    core::Task<void> hear() {
        for (;;) {
            auto event = co_await listener_.next();
            if (std::holds_alternative<db::Notification>(event)) {
                heard_.fetch_add(1, std::memory_order_relaxed);
            } else if (std::holds_alternative<db::Listening>(event)) {
                listening_.store(true);
            } else {
                // A lost listener would quietly undercount: the run says so instead.
                auto* dropped = std::get_if<db::Dropped>(&event);
                error_ = dropped ? dropped->error.what() : std::get<db::ConnectFailed>(event).error.what();
                failed_.store(true);
                co_return;
            }
        }
    }

    db::Listener listener_;
    asio::io_context io_;
    asio::cancellation_signal stop_;
    std::thread thread_;
    std::atomic<std::uint64_t> heard_{0};
    std::atomic<bool> listening_{false};
    std::atomic<bool> failed_{false};
    std::string error_;
};

struct Writer {
    std::vector<std::uint32_t> micros;  // latency of each append completed in the measured window
    std::uint64_t appended = 0;          // warm-up included, for the listener's count
    std::optional<std::string> error;
};

struct Figures {
    double per_second = 0;
    double p50_ms = 0;
    double p99_ms = 0;
};

double percentile_ms(std::vector<std::uint32_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[i] / 1000.0;
}

Figures measure(const std::string& conninfo, db::Conn& admin, const Side& side, const World& world, unsigned writers,
            std::chrono::seconds seconds) {
    must(admin.exec_script(kEmptyTables), "emptying the tables");
    Ear ear(conninfo, side.channels);

    std::vector<db::Conn> conns;
    for (unsigned i = 0; i < writers; ++i) conns.push_back(must(db::Conn::open(conninfo), "opening a writer"));
    std::vector<Writer> results(writers);
    std::atomic<std::uint64_t> measured{0};
    std::atomic<bool> stop{false};

    const auto begin = Clock::now() + kWarmUp;
    const auto end = begin + seconds;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            auto& conn = conns[i];
            auto& out = results[i];
            out.micros.reserve(1 << 16);
            while (!stop.load(std::memory_order_relaxed)) {
                const auto t0 = Clock::now();
                if (t0 >= end) break;
                auto r = conn.transaction([&](db::Tx& tx) { return side.append(tx, world); });
                const auto t1 = Clock::now();
                if (!r) {
                    out.error = r.error().what();
                    stop.store(true);
                    break;
                }
                ++out.appended;
                if (t0 >= begin && t1 <= end) {
                    out.micros.push_back(static_cast<std::uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
                    measured.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }

    // Progress on a terminal: the seconds gone and the rate of the last one.
    const bool tty = isatty(STDERR_FILENO);
    std::uint64_t last = 0;
    for (auto tick = Clock::now() + 1s; !stop.load() && Clock::now() < end; tick += 1s) {
        std::this_thread::sleep_until(std::min(tick, end));
        if (!tty) continue;
        const auto now = Clock::now();
        const std::uint64_t count = measured.load();
        if (now < begin) {
            std::fprintf(stderr, "\r  %-18s %2u writers: warming up\033[K", side.name.c_str(), writers);
        } else {
            auto gone = std::chrono::duration_cast<std::chrono::seconds>(std::min(now, end) - begin).count();
            std::fprintf(stderr, "\r  %-18s %2u writers: %3lld/%llds %9llu events/s\033[K", side.name.c_str(), writers,
                         static_cast<long long>(gone), static_cast<long long>(seconds.count()),
                         static_cast<unsigned long long>(count - last));
        }
        last = count;
    }
    for (auto& t : threads) t.join();
    if (tty) std::fprintf(stderr, "\r\033[K");

    std::vector<std::uint32_t> all;
    std::uint64_t appended = 0;
    for (auto& w : results) {
        if (w.error) die(fmt::format("{} with {} writers: {}", side.name, writers, *w.error));
        all.insert(all.end(), w.micros.begin(), w.micros.end());
        appended += w.appended;
    }
    const std::uint64_t expected = appended * side.notifications_per_append;
    if (auto heard = ear.heard(expected); heard < expected) {
        std::fprintf(stderr, "warning: %s with %u writers: the listener heard %llu of %llu notifications\n",
                     side.name.c_str(), writers, static_cast<unsigned long long>(heard),
                     static_cast<unsigned long long>(expected));
    }

    std::sort(all.begin(), all.end());
    Figures f;
    f.per_second = static_cast<double>(all.size()) / static_cast<double>(seconds.count());
    f.p50_ms = percentile_ms(all, 0.50);
    f.p99_ms = percentile_ms(all, 0.99);
    std::fprintf(stderr, "  %-18s %2u writers: %9.0f events/s\n", side.name.c_str(), writers, f.per_second);
    return f;
}

std::optional<unsigned> parse_count(const char* text) {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), n);
    if (ec != std::errc() || *end != '\0' || n == 0) return std::nullopt;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<unsigned> secs = argc >= 3 ? parse_count(argv[2]) : std::nullopt;
    std::vector<unsigned> writer_counts;
    for (int i = 3; i < argc; ++i) {
        auto n = parse_count(argv[i]);
        if (!n || *n > 256) secs.reset();
        writer_counts.push_back(n.value_or(0));
    }
    if (!secs) {
        std::fprintf(stderr, "usage: %s CONNINFO SECONDS [WRITERS...]  (1 to 256 writers; default 1 8 32)\n",
                     argv[0]);
        return 2;
    }
    if (writer_counts.empty()) writer_counts = {1, 8, 32};
    const std::string conninfo = argv[1];
    const std::chrono::seconds seconds(*secs);

    auto admin = must(db::Conn::open(conninfo), "connecting");
    const World world = prepare(admin);
    const auto all_sides = sides();

    std::printf("event: message.created from a person to one agent (%zu bytes of payload), one commit per append\n",
                message_created(world).payload.dump().size());
    std::printf("  emit:              events::emit_in without an inbox item\n");
    std::printf("  emit + inbox item: events::emit_in with a \"message\" inbox item for the agent\n");
    std::printf("  bare insert:       INSERT into a plain table (bigserial, type, jsonb payload, created_at)\n"
                "                     and one pg_notify per commit\n");
    std::printf("triggers on world_events: %s\n",
                must(admin.query_scalar<std::string>(kTriggers, "world_events"), "reading triggers").c_str());
    std::printf("triggers on agent_inbox: %s\n",
                must(admin.query_scalar<std::string>(kTriggers, "agent_inbox"), "reading triggers").c_str());
    std::printf("server: %s\n", must(admin.query_scalar<std::string>(kSettings), "reading settings").c_str());
    std::printf("each run: %lds after a %llds warm-up, on emptied tables, one listener draining its channels\n\n",
                static_cast<long>(seconds.count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWarmUp).count()));
    std::fflush(stdout);

    struct Line {
        unsigned writers;
        std::string side;
        Figures f;
        std::optional<double> ratio;
    };
    std::vector<Line> lines;
    for (unsigned writers : writer_counts) {
        std::optional<double> bare;
        for (const auto& side : all_sides) {
            Figures f = measure(conninfo, admin, side, world, writers, seconds);
            std::optional<double> ratio;
            if (!bare) {
                bare = f.per_second;
            } else if (*bare > 0) {
                ratio = f.per_second / *bare;
            }
            lines.push_back({writers, side.name, f, ratio});
        }
    }

    std::printf("%7s  %-18s %10s %9s %9s %12s\n", "writers", "append", "events/s", "p50 ms", "p99 ms", "ratio/bare");
    for (const auto& l : lines) {
        std::string ratio = l.ratio ? fmt::format("{:.2f}", *l.ratio) : "";
        std::printf("%7u  %-18s %10.0f %9.3f %9.3f %12s\n", l.writers, l.side.c_str(), l.f.per_second, l.f.p50_ms,
                    l.f.p99_ms, ratio.c_str());
    }
    return 0;
}
