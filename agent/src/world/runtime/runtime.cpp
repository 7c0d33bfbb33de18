#include "agent/src/world/runtime/runtime.hpp"

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"

#include <fmt/format.h>

#include <cstring>
#include <unistd.h>

namespace nubo::world {

std::string worker_id() {
    char name[257] = {0};
    std::string host;
    if (::gethostname(name, sizeof name - 1) == 0) host = core::repair_utf8(std::string_view(name, ::strnlen(name, sizeof name - 1)));
    return fmt::format("{}-{}-{}", host, ::getpid(), core::to_string(core::new_uuid()).substr(0, 8));
}

core::Task<Result<>> run(config::Config config, Database db, std::shared_ptr<std::atomic<bool>> stop,
                         std::shared_ptr<core::Notify> notice) {
    (void)config;
    (void)db;
    core::log::info(kLogTarget, "Nubo runtime starting", {{"worker", worker_id()}});
    co_await notice->wait_until([&] { return stop->load(std::memory_order_seq_cst); });
    core::log::info(kLogTarget, "Nubo runtime draining");
    co_return Result<>{};
}

}  // namespace nubo::world
