// The tool server's front over whatever a coding-agent program sends: any JSON value as a request
// in each kind of session and delivery mode, and any well-formed text as a find_tools query or a
// tool name. Every answer must be writable as the JSON line it goes out as.
#include "agent/src/world/mcp/server.hpp"
#include "core/json/parse.hpp"
#include "core/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace nubo;

std::vector<mcp::Server> servers() {
    mcp::Server main;
    main.agent.owner_user_id = Uuid{};
    main.agent.is_main = true;  // every set, the main agent's tools included
    auto task = main;
    task.task_session = true;
    task.room_asking = true;
    task.quest = Uuid{};
    task.quest_session = Uuid{};
    task.default_delivery = mcp::Delivery::index;
    auto quick = main;
    quick.quick_session = Uuid{};
    quick.default_delivery = mcp::Delivery::native;
    return {main, task, quick, main.in_aside(true, std::nullopt)};
}

void answer(const mcp::Server& s, const mcp::json& message) {
    static core::asio::io_context io;
    io.restart();
    core::asio::co_spawn(
        io,
        [&]() -> core::Task<void> {
            if (auto reply = co_await s.jsonrpc(message)) (void)reply->dump();
        },
        [](std::exception_ptr e) {
            if (e) std::abort();
        });
    io.run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto all = servers();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto doc = core::json::parse(text, core::json::Repeats::last_wins)) {
        for (const auto& s : all) answer(s, doc->value());
        return 0;
    }
    // Queries and names arrive inside JSON strings, so they are well-formed UTF-8.
    if (!core::valid_utf8(text)) return 0;
    auto catalog = all[0].catalog(mcp::Delivery::index);
    (void)mcp::json(catalog.find(text)).dump();
    (void)mcp::json(catalog.unknown_note(text)).dump();
    return 0;
}
