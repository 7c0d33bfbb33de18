// Agent output searched for its blocks: every block name, the fenced report and the text cleaners.
// Whatever the text, a found block starts inside it and its reply comes from before it.
#include "agent/src/world/prompts/blocks.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo::prompts;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view name : {"report", "actions", "verdict", "clarify", "plan"}) {
        auto body = block_body(text, name);
        if (body && body->start >= size) std::abort();
        auto block = extract_block(text, name);
        if (block && block->reply.size() > size) std::abort();
    }
    (void)report_fence(text);
    (void)json_end(text);
    (void)clean_diff(text);
    (void)clip_reply(text);
    (void)plain_dashes(text);
    for (auto line : lines_of(text)) (void)fence_opening(line);
    return 0;
}
