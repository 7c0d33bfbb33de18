// Fills one organisation for bench/search.sh: a member with 20 public agents, 100,000 messages of
// their conversations, one open channel with 100,000 messages and 20,000 quests, all of varied
// text; writes into OUTDIR the member's session token ("token") and the searched paths
// ("search.paths", one a line: words, a two-letter text and a quest id prefix).
//   nubo-bench-search-fill CONNINFO AUTH_SECRET OUTDIR
#include "api/src/auth/auth.hpp"
#include "api/tests/support/session_tokens.hpp"
#include "bench/support.hpp"
#include "core/db/session.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace nubo;
using bench::die;
using bench::must;

constexpr std::int64_t kDaySeconds = 24 * 3600;

// Texts built from a few hundred words so that every searched word matches a share of the rows.
constexpr std::string_view kWords = R"sql(
    CREATE TEMP TABLE words AS
    SELECT ARRAY(SELECT w FROM unnest(string_to_array(
        'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa '
        'quebec romeo sierra tango uniform victor whiskey xray yankee zulu login logout build deploy cache '
        'refactor migrate schema index query route handler stream upload review quest agent channel '
        'budget invoice report canvas widget timer region portal sensor billing payment search', ' ')) w) AS w)sql";

constexpr std::string_view kFill = R"sql(
    WITH u AS (INSERT INTO users (name, email) VALUES ('Sam Search', 'sam@search.bench') RETURNING id),
         o AS (INSERT INTO orgs (slug, name) VALUES ('search-bench', 'Search bench') RETURNING id),
         m AS (INSERT INTO org_members (org_id, user_id, role) SELECT o.id, u.id, 'member' FROM o, u)
    SELECT u.id AS member, o.id AS org FROM u, o)sql";

constexpr std::string_view kAgents = R"sql(
    INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, org_id, visibility)
    SELECT 'search-agent-' || g, 'Search agent ' || g, 'codex', 'm', $1, $2, 'public'
      FROM generate_series(1, 20) g)sql";

constexpr std::string_view kAgentMessages = R"sql(
    INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, created_at)
    SELECT a.id, 'user', $1,
           (SELECT string_agg(w[1 + (g * 7 + k * 13) % array_length(w, 1)], ' ') FROM words, generate_series(1, 40) k),
           NOW() - g * interval '1 second'
      FROM generate_series(1, 100000) g
      JOIN LATERAL (SELECT id FROM agent_profiles WHERE org_id = $2 ORDER BY id OFFSET g % 20 LIMIT 1) a ON TRUE)sql";

constexpr std::string_view kChannel = R"sql(
    INSERT INTO channels (name, org_id, created_by) VALUES ('search-bench', $2, $1) RETURNING id)sql";

constexpr std::string_view kChannelMessages = R"sql(
    INSERT INTO channel_messages (channel_id, author_kind, author_user_id, body, created_at)
    SELECT $1, 'user', $2,
           (SELECT string_agg(w[1 + (g * 11 + k * 17) % array_length(w, 1)], ' ') FROM words, generate_series(1, 40) k),
           NOW() - g * interval '1 second'
      FROM generate_series(1, 100000) g)sql";

constexpr std::string_view kQuests = R"sql(
    INSERT INTO agent_tasks (user_id, org_id, title, description, assigned_agent_id, status)
    SELECT $1, $2,
           (SELECT string_agg(w[1 + (g * 3 + k * 5) % array_length(w, 1)], ' ') FROM words, generate_series(1, 6) k),
           (SELECT string_agg(w[1 + (g * 19 + k * 23) % array_length(w, 1)], ' ') FROM words, generate_series(1, 80) k),
           a.id, 'todo'
      FROM generate_series(1, 20000) g
      JOIN LATERAL (SELECT id FROM agent_profiles WHERE org_id = $2 ORDER BY id OFFSET g % 20 LIMIT 1) a ON TRUE
    RETURNING id)sql";

constexpr std::string_view kAnyQuest = "SELECT id FROM agent_tasks WHERE org_id = $1 LIMIT 1";

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out.flush()) die("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) die("usage: nubo-bench-search-fill CONNINFO AUTH_SECRET OUTDIR");
    std::filesystem::path outdir = argv[3];
    auto conn = must(core::db::Conn::open(argv[1]), "connecting");
    Uuid member, org, quest;
    must(conn.transaction([&](core::db::Tx& tx) -> Result<bool> {
             NUBO_TRY(tx.exec(kWords));
             auto row = NUBO_TRY(tx.query_one(kFill));
             member = row.get<Uuid>("member");
             org = row.get<Uuid>("org");
             NUBO_TRY(tx.exec("UPDATE users SET active_org_id = $1 WHERE id = $2", org, member));
             NUBO_TRY(tx.exec(kAgents, member, org));
             NUBO_TRY(tx.exec(kAgentMessages, member, org));
             auto channel = NUBO_TRY(tx.query_one(kChannel, member, org)).get<Uuid>("id");
             NUBO_TRY(tx.exec(kChannelMessages, channel, member));
             NUBO_TRY(tx.exec(kQuests, member, org));
             quest = NUBO_TRY(tx.query_one(kAnyQuest, org)).get<Uuid>("id");
             return true;
         }),
         "filling");
    must(conn.exec("ANALYZE"), "analysing");

    auto claims = testing::session_claims(member, testing::unix_now() + kDaySeconds);
    write_file(outdir / "token", testing::session_token(claims, argv[2], auth::kSecureSessionCookie) + "\n");
    std::string paths;
    for (std::string q : {"deploy", "payment%20sensor", "schema", "zu", "nothingmatches", "quest:%23"})
        paths += "/api/world/search?q=" + q + (q == "quest:%23" ? core::to_string(quest).substr(0, 8) : "") + "\n";
    write_file(outdir / "search.paths", paths);
    return 0;
}
