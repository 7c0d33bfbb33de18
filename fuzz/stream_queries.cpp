// What a client sends to follow the world and read runs: the reconnection cursor header and the
// query strings of the stream and the run views. Any input reads or is refused, never fails hard;
// a cursor that reads comes back the same from its own decimal form.
#include "api/src/routes/world/live_stream.hpp"
#include "api/src/routes/world/requests.hpp"
#include "core/http/extract.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto cursor = routes::world::event_id_cursor(text))
        if (routes::world::event_id_cursor(std::to_string(*cursor)) != cursor) std::abort();

    if (auto query = core::http::QueryParams::parse(text)) {
        (void)routes::world::EventsQuery::from_query(*query);
        (void)routes::world::Limit::from_query(*query);
        (void)routes::world::RunsQuery::from_query(*query);
        (void)routes::world::RunEventsQuery::from_query(*query);
    }
    return 0;
}
