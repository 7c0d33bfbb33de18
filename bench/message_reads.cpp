// The conversation-read benchmark behind bench/message_reads.sh: one agent with 100,000 messages,
// 2,000 of them roots of threads with replies, and a guest who talks to the agent beside its
// owner. Reads a page of messages (messages_page_in) and a thread (thread_messages_in) as the
// owner and as the guest, each on one connection outside a transaction, as a pooled read runs.
// Prints p50 and p99 of each and the plan of the owner's and the guest's page.
//   nubo-bench-messages CONNINFO [READS=2000]
#include "bench/support.hpp"
#include "core/db/session.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/message_pages.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace nubo;
using bench::die;
using bench::must;
using bench::percentile_ms;
using bench::timed;
using Clock = std::chrono::steady_clock;
namespace db = core::db;

constexpr int kMessages = 100'000;
constexpr int kThreads = 2'000;
constexpr int kRepliesPerThread = 20;
// Every tenth top-level message and every tenth thread belong to the guest's thread.
constexpr int kGuestEvery = 10;
constexpr std::int64_t kThreadLimit = 500;

constexpr std::string_view kPeople =
    "INSERT INTO users (name, email) VALUES ('Olga Bench', 'olga@messages.bench'), ('Mia Bench', "
    "'mia@messages.bench') RETURNING id";
constexpr std::string_view kAgent = R"sql(
    INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, visibility)
    VALUES ('bench-talker', 'Talker', 'codex', 'gpt-5.2-codex', $1, 'public') RETURNING id)sql";
// Top-level messages, one a minute back in time: people's and the agent's in turn, the guest's
// (with the agent's answers in the guest's thread) every tenth.
constexpr std::string_view kTopLevel = R"sql(
    INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, meta, created_at)
    SELECT $1,
           CASE WHEN g % 2 = 0 THEN 'user' ELSE 'agent' END,
           CASE WHEN g % 2 = 0 THEN CASE WHEN g % $5 IN (0, 1) THEN $3 ELSE $2 END END,
           'message ' || g,
           CASE WHEN g % $5 = 1 THEN jsonb_build_object('thread_user_id', $3::text) ELSE '{}'::jsonb END,
           NOW() - make_interval(mins => g)
      FROM generate_series(1, $4) g)sql";
constexpr std::string_view kRoots = R"sql(
    SELECT id, author_user_id FROM agent_messages
     WHERE agent_id = $1 AND author_kind = 'user' ORDER BY created_at DESC LIMIT $2)sql";
constexpr std::string_view kReplies = R"sql(
    INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, meta, reply_to, created_at)
    SELECT $1, CASE WHEN g % 2 = 0 THEN 'user' ELSE 'agent' END, CASE WHEN g % 2 = 0 THEN $3 END,
           'reply ' || g, CASE WHEN $3 <> $4 THEN jsonb_build_object('thread_user_id', $3::text) ELSE '{}'::jsonb END,
           $2, NOW() - make_interval(secs => $5 - g)
      FROM generate_series(1, $5) g)sql";

struct Filled {
    Uuid owner, guest, agent;
    std::vector<Uuid> owner_roots, guest_roots;
};

Filled fill(db::Conn& conn) {
    return must(conn.transaction([](db::Tx& tx) -> Result<Filled> {
                    Filled f;
                    auto people = NUBO_TRY(tx.query(kPeople));
                    f.owner = people[0].get<Uuid>("id");
                    f.guest = people[1].get<Uuid>("id");
                    f.agent = NUBO_TRY(tx.query_scalar<Uuid>(kAgent, f.owner));
                    const int top = kMessages - kThreads * kRepliesPerThread;
                    NUBO_TRY(tx.exec(kTopLevel, f.agent, f.owner, f.guest, top, kGuestEvery));
                    for (auto row : NUBO_TRY(tx.query(kRoots, f.agent, static_cast<std::int64_t>(kThreads)))) {
                        auto root = row.get<Uuid>("id");
                        auto person = row.get<Uuid>("author_user_id");
                        NUBO_TRY(tx.exec(kReplies, f.agent, root, person, f.owner, kRepliesPerThread));
                        (person == f.owner ? f.owner_roots : f.guest_roots).push_back(root);
                    }
                    return f;
                }),
                "filling the conversation");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: nubo-bench-messages CONNINFO [READS]");
    int reads = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (reads < 1) die("READS is a positive number");

    auto conn = must(db::Conn::open(argv[1]), "connecting");
    auto fill_start = Clock::now();
    auto f = fill(conn);
    must(conn.exec_script("VACUUM ANALYZE"), "analysing the tables");
    auto count = must(conn.query_scalar<std::int64_t>("SELECT count(*) FROM agent_messages"), "counting");
    fmt::print("{} messages, {} threads ({} of the guest); filled in {:.1f} s\n", count,
               f.owner_roots.size() + f.guest_roots.size(), f.guest_roots.size(),
               std::chrono::duration<double>(Clock::now() - fill_start).count());
    if (f.guest_roots.empty() || f.owner_roots.empty()) die("both people need threads");

    std::mt19937 pick(7);
    const messages::PageQuery page{};
    auto page_of = [&](const Uuid& reader) {
        return [&, reader](int) {
            auto list = must(messages::messages_page_in(conn, f.agent, reader, page), "messages_page_in");
            if (list.size() != static_cast<std::size_t>(page.limit)) die("the page is short");
        };
    };
    auto thread_of = [&](const Uuid& reader, const std::vector<Uuid>& roots) {
        return [&, reader](int) {
            const auto& root = roots[pick() % roots.size()];
            auto list = must(messages::thread_messages_in(conn, f.agent, root, std::nullopt, reader, kThreadLimit),
                             "thread_messages_in");
            if (list.size() != static_cast<std::size_t>(kRepliesPerThread + 1)) die("the thread is short");
        };
    };

    struct Measure {
        std::string name;
        std::vector<double> micros;
    };
    std::vector<Measure> measures;
    auto measure = [&](std::string name, auto read) {
        timed(100, read);  // warm the cache and the statement paths first
        measures.push_back({std::move(name), timed(reads, read)});
    };
    measure("page as owner", page_of(f.owner));
    measure("page as guest", page_of(f.guest));
    measure("thread as owner", thread_of(f.owner, f.owner_roots));
    measure("thread as guest", thread_of(f.guest, f.guest_roots));

    fmt::print("{:<16} {:>7} {:>9} {:>9}\n", "read", "times", "p50 ms", "p99 ms");
    for (auto& m : measures)
        fmt::print("{:<16} {:>7} {:>9.3f} {:>9.3f}\n", m.name, reads, percentile_ms(m.micros, 0.50),
                   percentile_ms(m.micros, 0.99));

    std::optional<Timestamp> none;
    for (const auto& [who, reader, owner] : {std::tuple{"owner", f.owner, true}, std::tuple{"guest", f.guest, false}}) {
        auto plan = must(conn.query("EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY ON) " +
                                        messages::page_sql(owner, false),
                                    f.agent, reader, none, none, page.limit),
                         "explaining");
        fmt::print("\nplan of the {}'s page:\n", who);
        for (auto row : plan) fmt::print("  {}\n", row.get<std::string>(0));
    }
    return 0;
}
