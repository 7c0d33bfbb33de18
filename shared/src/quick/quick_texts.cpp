#include "shared/src/quick/quick_texts.hpp"

#include "core/text.hpp"
#include "shared/src/runs/sessions.hpp"

#include <fmt/format.h>

namespace nubo::quick {

namespace {

constexpr std::size_t kTitleChars = 60;
constexpr std::size_t kTitleCut = 57;

const nlohmann::json* key(const runs::AgentSession& session, std::string_view name) {
    if (!session.asked_by || !session.asked_by->is_object()) return nullptr;
    auto it = session.asked_by->find(name);
    return it == session.asked_by->end() ? nullptr : &*it;
}

std::optional<Uuid> id_at(const runs::AgentSession& session, std::string_view name) {
    auto value = key(session, name);
    if (!value || !value->is_string()) return std::nullopt;
    return core::parse_uuid(value->get<std::string>());
}

}  // namespace

std::string asker_name(const runs::AgentSession& session) {
    auto value = key(session, "name");
    return value && value->is_string() ? value->get<std::string>() : std::string(kYourPerson);
}

std::optional<Uuid> asker(const runs::AgentSession& session) { return id_at(session, "user_id"); }

std::optional<Uuid> thread_root(const runs::AgentSession& session) { return id_at(session, "thread_root"); }

bool switched_cli(const runs::AgentSession& session) {
    auto value = key(session, "switched");
    return value && *value == true;
}

std::optional<std::string> title_of(std::string_view text) {
    auto line = core::text::one_line(text);
    if (line.empty()) return std::nullopt;
    if (core::text::count_code_points(line) <= kTitleChars) return line;
    return std::string(core::text::trim_end(core::text::first_chars(line, kTitleCut))) + "...";
}

Result<std::string> memory_line(std::string_view text) {
    std::string spaced(text);
    core::text::replace_all(spaced, "\u2014", " - ");
    auto line = core::text::one_line(spaced);
    auto marker = line.find_first_not_of(" *-");
    std::string cleaned(core::text::trim(marker == std::string::npos ? std::string_view{}
                                                                      : std::string_view(line).substr(marker)));
    if (cleaned.empty()) return fail(Error::refusal("say what to remember in one short line"));
    if (core::text::count_code_points(cleaned) > kMemoryLineChars)
        return fail(Error::refusal(fmt::format("keep it to one line under {} characters", kMemoryLineChars)));
    return cleaned;
}

}  // namespace nubo::quick
