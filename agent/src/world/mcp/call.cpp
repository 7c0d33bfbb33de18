// The entry of every tool call. Tools whose bodies are not built yet answer as unknown tools, as any
// name the dispatch does not know does.
#include "agent/src/world/mcp/server.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

namespace nubo::mcp {

namespace {

// The "feature" argument trimmed; none when it is absent, not a string or blank.
std::optional<std::string_view> feature_argument(const json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    auto it = arguments.find("feature");
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    auto name = core::text::trim(it->get_ref<const std::string&>());
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

core::Task<Result<std::string>> Server::call(std::string name, json arguments) const {
    if (name == "features") co_return feature_guide(feature_argument(arguments));
    co_return std::unexpected(Error(fmt::format("unknown tool {}", name)));
}

}  // namespace nubo::mcp
