#include "agent/src/cli/events.hpp"

#include "agent/src/cli/private_paths.hpp"

#include "core/env.hpp"
#include "core/text.hpp"
#include "shared/src/runners/usage.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nubo::cli {

namespace {

constexpr std::size_t kNameChars = 200;
constexpr std::size_t kInputChars = 120;

std::string cut(const redaction::Redactor& r, const std::string& text, std::size_t chars) { return r.clip(text, chars); }

std::optional<std::string> text_at(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    auto at = value.find(key);
    if (at == value.end() || !at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

std::optional<std::uint64_t> wall_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return std::nullopt;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    if (static_cast<std::uint64_t>(ms) >= (std::uint64_t{1} << 53)) return std::nullopt;
    return static_cast<std::uint64_t>(ms);
}

bool reportable(const std::string& id, std::uint64_t start, std::uint64_t duration) {
    runners::ToolTiming t{id, start, duration};
    return t.valid();
}

std::optional<std::uint64_t> decimal(std::string_view piece) {
    if (piece.starts_with('-')) return std::nullopt;
    return core::env::parse_uint(piece);
}

}  // namespace

Usage Usage::sum(std::span<const Usage> parts) {
    Usage total;
    for (const auto& u : parts) {
        total.input_tokens += u.input_tokens;
        total.cached_input_tokens += u.cached_input_tokens;
        total.output_tokens += u.output_tokens;
        total.context_tokens = std::max(total.context_tokens, u.context_tokens);
    }
    return total;
}

std::string Usage::to_json() const {
    return "{\"input_tokens\":" + std::to_string(input_tokens) + ",\"cached_input_tokens\":" +
           std::to_string(cached_input_tokens) + ",\"output_tokens\":" + std::to_string(output_tokens) +
           ",\"context_tokens\":" + std::to_string(context_tokens) + "}";
}

StreamEvent redacted_clip(const StreamEvent& event, const redaction::Redactor& r, std::size_t limit) {
    return std::visit(
        [&](const auto& e) -> StreamEvent {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, stream::ToolCall>) {
                return stream::ToolCall{cut(r, e.name, kNameChars), cut(r, e.input, std::min(limit, kInputChars))};
            } else if constexpr (std::is_same_v<E, stream::ToolResult>) {
                return stream::ToolResult{cut(r, e.name, kNameChars), cut(r, e.output, limit)};
            } else if constexpr (std::is_same_v<E, stream::ToolTimed>) {
                return stream::ToolTimed{cut(r, e.id, kNameChars), cut(r, e.name, kNameChars), e.started_at_ms,
                                         e.duration_ms};
            } else if constexpr (std::is_same_v<E, stream::Text>) {
                return stream::Text{cut(r, e.text, limit)};
            } else if constexpr (std::is_same_v<E, stream::Error>) {
                return stream::Error{cut(r, e.message, limit)};
            } else {
                return e;
            }
        },
        event);
}

void ToolTimings::start(const std::string& id, const std::string& name) {
    if (open_.contains(id) || open_.size() >= kMaxOpen) return;
    auto start = wall_ms();
    if (!start || !reportable(id, *start, 0)) return;
    open_.emplace(id, Open{name, *start, std::chrono::steady_clock::now()});
}

std::optional<FinishedTiming> ToolTimings::finish(const std::string& id) {
    auto at = open_.find(id);
    if (at == open_.end()) return std::nullopt;
    Open call = std::move(at->second);
    open_.erase(at);
    auto duration = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - call.started).count());
    if (!reportable(id, call.started_at_ms, duration)) return std::nullopt;
    return FinishedTiming{id, std::move(call.name), call.started_at_ms, duration};
}

std::optional<std::string> ToolTimings::tool(const std::string& id) const {
    auto at = open_.find(id);
    if (at == open_.end()) return std::nullopt;
    return at->second.name;
}

void OpenTools::start(const std::string& id) { open_.try_emplace(id, std::chrono::steady_clock::now()); }

std::optional<std::chrono::steady_clock::time_point> OpenTools::started(const std::string& id) const {
    auto at = open_.find(id);
    if (at == open_.end()) return std::nullopt;
    return at->second;
}

std::optional<std::chrono::steady_clock::duration> OpenTools::oldest(std::chrono::steady_clock::time_point now) const {
    std::optional<std::chrono::steady_clock::duration> out;
    for (const auto& [id, since] : open_) {
        auto age = now > since ? now - since : std::chrono::steady_clock::duration::zero();
        if (!out || age > *out) out = age;
    }
    return out;
}

std::optional<std::string> session_id_from_init(std::string_view backend, const nlohmann::json& event) {
    if (backend == "claude" || backend == "cursor") {
        if (text_at(event, "type") == "system" && text_at(event, "subtype") == "init") return text_at(event, "session_id");
    } else if (backend == "codex") {
        if (text_at(event, "type") == "thread.started") return text_at(event, "thread_id");
    }
    return std::nullopt;
}

std::string summarize_tool_input(std::string_view tool, const nlohmann::json& input) {
    if (tool == "Read" || tool == "Edit" || tool == "Write") {
        auto file = text_at(input, "file_path");
        return file ? shorten_path(*file) : "";
    }
    if (tool == "Grep") {
        std::string out = "\"" + text_at(input, "pattern").value_or("") + "\"";
        if (auto path = text_at(input, "path")) out += " in " + shorten_path(*path);
        return out;
    }
    if (tool == "Glob") return text_at(input, "pattern").value_or("");
    if (tool == "Bash") return text_at(input, "command").value_or("");
    if (tool == "Agent") return text_at(input, "description").value_or("subagent");
    return "";
}

std::string summarize_tool_output(const nlohmann::json& result) {
    switch (result.type()) {
        case nlohmann::json::value_t::null:
            return "";
        case nlohmann::json::value_t::string:
            return std::string(core::text::trim(result.get_ref<const std::string&>()));
        case nlohmann::json::value_t::array: {
            std::string out;
            for (const auto& element : result) {
                auto part = summarize_tool_output(element);
                if (part.empty()) continue;
                if (!out.empty()) out += "\n";
                out += part;
            }
            return out;
        }
        case nlohmann::json::value_t::object: {
            if (auto text = text_at(result, "text")) return std::string(core::text::trim(*text));
            for (const char* key : {"content", "output"}) {
                auto at = result.find(key);
                if (at == result.end()) continue;
                auto part = summarize_tool_output(*at);
                if (!part.empty()) return part;
            }
            try {
                return result.dump();
            } catch (const nlohmann::json::exception&) {
                return "";
            }
        }
        default:
            try {
                return result.dump();
            } catch (const nlohmann::json::exception&) {
                return "";
            }
    }
}

std::optional<std::uint64_t> elapsed_secs(std::string_view text) {
    std::uint64_t days = 0;
    std::string_view clock = text;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto d = decimal(text.substr(0, dash));
        if (!d) return std::nullopt;
        days = *d;
        clock = text.substr(dash + 1);
    }
    std::uint64_t total = 0;
    for (;;) {
        auto colon = clock.find(':');
        auto piece = decimal(clock.substr(0, colon));
        if (!piece) return std::nullopt;
        if (total > (UINT64_MAX - *piece) / 60) return std::nullopt;
        total = total * 60 + *piece;
        if (colon == std::string_view::npos) break;
        clock.remove_prefix(colon + 1);
    }
    if (days > (UINT64_MAX - total) / 86'400) return std::nullopt;
    return days * 86'400 + total;
}

}  // namespace nubo::cli
