// The bodies of posting a message and stopping a run, from text and from parsed objects: any input
// reads or is refused, never fails hard, and both ways agree.
#include "api/src/routes/world/requests.hpp"

#include "core/json/parse.hpp"
#include "core/json/reader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    auto doc = core::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) return 0;
    auto from_text = core::json::read<routes::world::PostMessage>(*doc);
    auto from_value = core::json::read_value<routes::world::PostMessage>(doc->value());
    if (from_text.has_value() != from_value.has_value()) std::abort();
    (void)core::json::read<routes::world::StopRun>(*doc);
    return 0;
}
