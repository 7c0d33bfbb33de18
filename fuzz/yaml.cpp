// The YAML reader on outside text: one document into a node tree, with depth and alias limits.
#include "core/yaml/node.hpp"

#include <cstddef>
#include <cstdint>

namespace {

namespace yaml = nubo::core::yaml;

// Walks the tree the way record readers do.
std::size_t walk(const yaml::Node& n) {
    std::size_t count = 1;
    (void)n.is_empty();
    (void)n.is_null();
    (void)n.describe();
    (void)n.find("key");
    for (const auto& item : n.items) count += walk(item);
    for (const auto& entry : n.entries) count += walk(entry.key) + walk(entry.value);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = yaml::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (parsed && *parsed) (void)walk(**parsed);
    return 0;
}
