// The bodies and query of the to-do routes and the proposals agents store: any input reads or is
// refused, never fails hard; picks keep their order and cleaned proposals stay within bounds.
#include "api/src/routes/todo_requests.hpp"

#include "core/http/extract.hpp"
#include "core/json/parse.hpp"
#include "core/json/reader.hpp"
#include "core/text.hpp"
#include "shared/src/todos/todo.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto query = core::http::QueryParams::parse(text)) {
        if (auto list = routes::todos::ListQuery::from_query(*query)) {
            if (list->done_days < 0 || list->done_days > 90) std::abort();
        }
    }
    auto doc = core::json::parse(text);
    if (!doc) return 0;
    (void)core::json::read<routes::todos::CreateTodo>(*doc);
    (void)core::json::read<routes::todos::UpdateTodo>(*doc);
    (void)core::json::read<routes::todos::Order>(*doc);
    if (auto decide = core::json::read<routes::todos::Decide>(*doc)) {
        if (decide->all_picks().empty() && !decide->picks) std::abort();
    }
    for (const auto& p : todos::clean_proposals(doc->value())) {
        if (core::text::count_code_points(p.label) > 60 || core::text::count_code_points(p.body) > 4'000) std::abort();
        if (p.kind != "task" && p.kind != "message" && p.kind != "reply" && p.kind != "other") std::abort();
    }
    return 0;
}
