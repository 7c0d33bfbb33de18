// What a person or an agent types for a side conversation: the back-end and model of an aside,
// a quick chat's title and a line offered for memory. Any bytes read or are refused, and what is
// accepted keeps the bounds the command line and the cards rely on.
#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/conversations/aside_choice.hpp"
#include "shared/src/quick/quick_texts.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The back-end before the first line feed, the model after it.
    auto cut = text.find('\n');
    std::string cli(text.substr(0, cut));
    std::string model(cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1));
    if (auto choice = conversations::AsideChoice::parse(cli, model)) {
        if (choice->cli && !backends::is_agent_cli(*choice->cli)) std::abort();
        if (choice->model && (choice->model->empty() || choice->model->size() > conversations::kMaxAsideModelBytes ||
                              !backends::model_name_allowed(*choice->model)))
            std::abort();
    }
    if (auto title = quick::title_of(text); title && core::text::count_code_points(*title) > 60) std::abort();
    if (auto line = quick::memory_line(text);
        line && (line->empty() || core::text::count_code_points(*line) > quick::kMemoryLineChars))
        std::abort();
    return 0;
}
