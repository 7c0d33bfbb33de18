#include "shared/src/conversations/aside_choice.hpp"

#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"

#include <fmt/format.h>

namespace nubo::conversations {

namespace {

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto t = core::text::trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

Result<AsideChoice> AsideChoice::parse(const std::optional<std::string>& cli, const std::optional<std::string>& model) {
    AsideChoice choice{trimmed(cli), trimmed(model)};
    if (choice.cli && !backends::is_agent_cli(*choice.cli))
        return fail(Error::refusal(
            fmt::format("unknown CLI {}; use one of {}", *choice.cli, fmt::join(backends::kNames, ", "))));
    if (choice.model &&
        (choice.model->size() > kMaxAsideModelBytes || !backends::model_name_allowed(*choice.model)))
        return fail(Error::refusal(std::string(backends::kInvalidModelName)));
    return choice;
}

}  // namespace nubo::conversations
