// A scanning agent's suggestions as it writes them: whatever reads as a record checks into one
// whose items all survive a second check under the same ids, that fits its budget, and that
// carries no server the redaction would refuse.
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shared/src/setup_scan/scan_redaction.hpp"
#include "shared/src/setup_scan/suggestion_check.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class T>
std::vector<std::string> ids(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace s = nubo::setup_scan;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)s::scrub(text);
    (void)s::clean_repo(text);
    (void)s::safe_name(text);
    auto read = nubo::core::json::read<s::Suggestions>(text);
    if (!read) return 0;
    auto checked = s::check(*read);
    auto again = s::check(checked);
    if (ids(again.team) != ids(checked.team) || ids(again.skills) != ids(checked.skills) ||
        ids(again.rules) != ids(checked.rules) || ids(again.mcp_servers) != ids(checked.mcp_servers) ||
        ids(again.repos) != ids(checked.repos) || ids(again.notes) != ids(checked.notes))
        std::abort();
    bool trimmable = !checked.skills.empty() || !checked.notes.empty() || !checked.rules.empty() ||
                     !checked.mcp_servers.empty();
    if (trimmable && nubo::core::json::to_text(checked).size() > 49152) std::abort();
    for (const auto& server : checked.mcp_servers)
        if (!s::redact_server(server.name, server.definition)) std::abort();
    return 0;
}
