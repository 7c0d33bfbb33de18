// The world worker's configuration file and its skill files, as anyone who edits them may write
// them: neither reader may crash, and a skill whose front matter was cut off keeps no empty
// prompt.
#include "agent/src/config/file.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)config::parse_config_file(text);
    if (auto skill = config::parse_skill_file("skill", text)) {
        bool had_front_matter = text.starts_with("---") && text.find("---", 3) != std::string_view::npos;
        if (had_front_matter && skill->prompt && skill->prompt->empty()) std::abort();
        (void)config::kit_text(*skill);
    }
    return 0;
}
