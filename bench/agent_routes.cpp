// Fills the organisation of bench/agent_org.hpp for bench/agent_routes.sh and signs its plain
// member in: writes into OUTDIR the member's session token for AUTH_SECRET as a Bearer header
// carries it ("token", valid a day) and the path of every agent's detail ("detail.paths", one a line).
//   nubo-bench-agent-routes CONNINFO AUTH_SECRET OUTDIR
#include "api/src/auth/auth.hpp"
#include "api/tests/support/session_tokens.hpp"
#include "bench/agent_org.hpp"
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

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out.flush()) die("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) die("usage: nubo-bench-agent-routes CONNINFO AUTH_SECRET OUTDIR");
    std::filesystem::path outdir = argv[3];
    auto conn = must(core::db::Conn::open(argv[1]), "connecting");
    auto filled = bench::fill_agent_org(conn);

    auto claims = testing::session_claims(filled.member, testing::unix_now() + kDaySeconds);
    write_file(outdir / "token", testing::session_token(claims, argv[2], auth::kSecureSessionCookie) + "\n");
    std::string paths;
    for (const auto& id : filled.agents) paths += "/api/world/agents/" + core::to_string(id) + "\n";
    write_file(outdir / "detail.paths", paths);
    return 0;
}
