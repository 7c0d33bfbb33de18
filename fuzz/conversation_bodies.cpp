// The bodies of the conversation routes (posting, editing and rewinding a message, asides, direct
// runs, stopping a run) and the query of a page of messages: any input reads or is refused, never
// fails hard, and a post reads the same from text and from a parsed object.
#include "api/src/routes/world/requests.hpp"

#include "core/http/extract.hpp"
#include "core/json/parse.hpp"
#include "core/json/reader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto query = core::http::QueryParams::parse(text)) {
        if (auto page = routes::world::MessagePage::from_query(*query)) {
            if (page->limit < 1 || page->limit > routes::world::MessagePage::kMaxLimit) std::abort();
        }
    }
    auto doc = core::json::parse(text);
    if (!doc) return 0;
    auto from_text = core::json::read<routes::world::PostMessage>(*doc);
    auto from_value = core::json::read_value<routes::world::PostMessage>(doc->value());
    if (from_text.has_value() != from_value.has_value()) std::abort();
    (void)core::json::read<routes::world::StopRun>(*doc);
    (void)core::json::read<routes::world::EditMessage>(*doc);
    (void)core::json::read<routes::world::RewindMessage>(*doc);
    (void)core::json::read<routes::world::AskAside>(*doc);
    (void)core::json::read<routes::world::StartDirect>(*doc);
    return 0;
}
