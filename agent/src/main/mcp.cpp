#include "agent/src/main/mcp.hpp"

#include "agent/src/world/mcp/server.hpp"
#include "core/env.hpp"
#include "core/json/parse.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/environment/sealing.hpp"
#include "shared/src/quests/room_asking.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/world/database.hpp"
#include "shared/src/world/store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <functional>
#include <cstring>
#include <unistd.h>

namespace nubo::main {

namespace {

namespace asio = boost::asio;
using nlohmann::json;

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kAsideWithoutSession = "1";

// Standard input split at line feeds, a carriage return before one dropped. Lines have no
// length limit; the last one needs no line feed.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // Blocks; none at the end of input.
    Result<std::optional<std::string>> next() {
        for (;;) {
            auto nl = buffer_.find('\n', scanned_);
            if (nl != std::string::npos) return take(nl, nl + 1);
            scanned_ = buffer_.size();
            if (ended_) {
                if (buffer_.empty()) return std::optional<std::string>{};
                return take(buffer_.size(), buffer_.size());
            }
            char chunk[65536];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(Error::os(std::strerror(errno), errno));
            if (n == 0) ended_ = true;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    Result<std::optional<std::string>> take(std::size_t end, std::size_t next) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, next);
        scanned_ = 0;
        if (line.ends_with('\r')) line.pop_back();
        if (!core::valid_utf8(line)) return fail(std::string(kNotUtf8));
        return line;
    }

    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // no line feed before this offset
    bool ended_ = false;
};

core::Task<Result<std::optional<std::string>>> next_line(LineReader& input) {
    co_return co_await core::blocking([&] { return input.next(); });
}

// One answer line on standard output; write(2) has no buffer, so it is out once this returns.
Result<> write_line(std::string line) {
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::os(std::strerror(errno), errno));
        if (n == 0) return fail("failed to write whole buffer");
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A line that is not JSON is no request: it gets no answer.
std::optional<json> request_of(std::string_view line) {
    auto doc = core::json::parse(line, core::json::Repeats::last_wins);
    if (!doc) return std::nullopt;
    return std::move(doc->value());
}

std::optional<Uuid> uuid_setting(const char* name) {
    auto value = core::env::get(name);
    return value ? core::parse_uuid(*value) : std::nullopt;
}

// What one request gets back: its answer line, or none.
using Answerer = std::function<core::Task<Result<std::optional<std::string>>>(json request)>;

// Requests line by line, in order and one at a time, until input ends; a line that is not JSON
// is no request and gets no answer.
core::Task<Result<>> serve_lines(Answerer answer) {
    LineReader input(STDIN_FILENO);
    for (;;) {
        auto line = co_await next_line(input);
        if (!line) co_return fail(std::move(line.error()));
        if (!*line) co_return Result<>{};
        auto request = request_of(**line);
        if (!request) continue;
        auto reply = co_await answer(std::move(*request));
        if (!reply) co_return fail(std::move(reply.error()));
        if (!*reply) continue;
        auto written = write_line(std::move(**reply));
        if (!written) co_return written;
    }
}

// ---- database form ----

// Every setting but the agent's own is optional: a value that is not a UUID counts as absent.
core::Task<Result<mcp::Server>> server_from_env() {
    // No .env file is read here: this runs in a job's workspace, whose files agents and
    // repository authors write, and it must act only for whom its parent named.
    environment::initialize();
    auto url = core::env::var("DATABASE_URL");
    if (!url) co_return fail(std::move(url.error()));
    auto agent_text = core::env::var("WORLD_AGENT_ID");
    if (!agent_text) co_return fail(std::move(agent_text.error()));
    auto agent_id = core::parse_uuid(*agent_text);
    if (!agent_id) co_return fail(Error("not a UUID").add_context("invalid WORLD_AGENT_ID"));

    auto db = co_await core::blocking([&] { return world::Database::connect(*url); });
    if (!db) co_return fail(std::move(db.error()));
    world::WorldStore store(db->pool());
    auto agent = co_await store.transact(agents::get_agent_in, *agent_id);
    if (!agent) co_return fail(std::move(agent.error()));
    if (!*agent) co_return fail("agent " + core::to_string(*agent_id) + " not found");

    mcp::Server server;
    server.agent = std::move(**agent);
    server.quick_session = uuid_setting("WORLD_QUICK_SESSION");
    auto aside_text = core::env::get("WORLD_ASIDE_SESSION");
    auto aside_session = aside_text ? core::parse_uuid(*aside_text) : std::nullopt;
    bool aside = aside_session || aside_text == kAsideWithoutSession;

    if (auto task_session = uuid_setting("WORLD_TASK_SESSION")) {
        auto session = co_await store.transact(runs::get_session_in, *task_session);
        if (!session) co_return fail(std::move(session.error()));
        // A session that is gone, or that works on no quest, leaves the server without one.
        if (*session && (*session)->task_id) {
            auto quest = *(*session)->task_id;
            auto room = co_await store.transact(quests::room_asking_in, quest);
            if (!room) co_return fail(std::move(room.error()));
            server.task_session = true;
            server.quest = quest;
            server.quest_session = (*session)->id;
            server.room_asking = *room && (*room)->mode != quests::Asking::off;
        }
    }
    server.default_delivery = mcp::Delivery::from_env();
    server.store = std::move(store);
    co_return server.in_aside(aside, aside_session);
}

core::Task<Result<>> serve_database() {
    auto server = co_await server_from_env();
    if (!server) co_return fail(std::move(server.error()));
    co_return co_await serve_lines([&](json request) -> core::Task<Result<std::optional<std::string>>> {
        auto answer = co_await server->jsonrpc(std::move(request));
        if (!answer) co_return std::optional<std::string>{};
        co_return answer->dump(-1, ' ', false, json::error_handler_t::replace);
    });
}

// ---- relay form ----

// One connection per request: the request line out, then everything the runner sends until it
// closes the connection.
core::Task<Result<std::string>> ask_runner(const std::string& socket_path, std::string request) {
    auto ex = co_await asio::this_coro::executor;
    asio::local::stream_protocol::socket socket(ex);
    auto token = asio::as_tuple(asio::use_awaitable);
    auto [cec] = co_await socket.async_connect(asio::local::stream_protocol::endpoint(socket_path), token);
    if (cec) co_return fail(Error::os(cec.message(), cec.value()).add_context(std::string(kSocketGone)));
    request += '\n';
    auto [wec, written] = co_await asio::async_write(socket, asio::buffer(request), token);
    (void)written;
    if (wec) co_return fail(Error::os(wec.message(), wec.value()));
    std::string answer;
    auto [rec, got] = co_await asio::async_read(socket, asio::dynamic_buffer(answer), token);
    (void)got;
    if (rec && rec != asio::error::eof) co_return fail(Error::os(rec.message(), rec.value()));
    co_return answer;
}

core::Task<Result<>> serve_relay() {
    auto socket_path = core::env::required("WORLD_RUNNER_SOCKET");
    if (!socket_path) co_return fail(std::move(socket_path.error()));
    co_return co_await serve_lines([&](json request) -> core::Task<Result<std::optional<std::string>>> {
        bool wants_answer = request.is_object() && request.contains("id");
        auto answer = co_await ask_runner(*socket_path, request.dump());
        if (!answer) co_return fail(std::move(answer.error()));
        if (!answer->empty()) co_return std::move(*answer);
        // A notification has nothing to hear back; a request must.
        if (wants_answer) co_return fail(std::string(kRequestFailed));
        co_return std::optional<std::string>{};
    });
}

}  // namespace

core::Task<Result<>> run_mcp(std::vector<std::string> args) {
    if (args.size() > 1 && args[1] == "runner") co_return co_await serve_relay();
    co_return co_await serve_database();
}

}  // namespace nubo::main
