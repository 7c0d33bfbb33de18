#include "shared/src/links/links.hpp"

#include "core/db/row.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace nubo::links {

namespace {

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void optional_string(core::json::ObjectWriter& w, std::string_view key, const std::optional<std::string>& value) {
    if (value) {
        w.string(key, *value);
    } else {
        w.null(key);
    }
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> scan(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (text.size() < 4) return out;
    std::size_t i = 0;
    while (i + 3 < text.size()) {
        bool marker = ascii_lower(text[i]) == 'm' && ascii_lower(text[i + 1]) == 's' && ascii_lower(text[i + 2]) == 'g' &&
                      (text[i + 3] == ':' || text[i + 3] == '=') && (i == 0 || !ascii_alnum(text[i - 1]));
        if (!marker) {
            ++i;
            continue;
        }
        auto start = i + 4;
        auto stretch = start;
        while (stretch < text.size() && (ascii_alnum(text[stretch]) || text[stretch] == '-')) ++stretch;
        auto end = stretch;
        while (end > start && text[end - 1] == '-') --end;
        if (parse_ref(text.substr(start, end - start))) out.emplace_back(start, end);
        i = std::max(stretch, i + 1);
    }
    return out;
}

std::vector<std::string> refs_in(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& [start, end] : scan(text)) {
        auto ref = text.substr(start, end - start);
        if (std::ranges::find(out, ref) != out.end()) continue;
        out.emplace_back(ref);
        if (out.size() == kMaxRefs) break;
    }
    return out;
}

std::optional<MessageRef> parse_ref(std::string_view token) {
    while (!token.empty() && ascii_space(token.front())) token.remove_prefix(1);
    while (!token.empty() && ascii_space(token.back())) token.remove_suffix(1);
    if (token.size() >= 3 && token.size() <= 20 && ascii_lower(token[0]) == 'c' && ascii_lower(token[1]) == 'h') {
        auto digits = token.substr(2);
        bool all_digits = true;
        std::int64_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                all_digits = false;
                break;
            }
            n = n * 10 + (c - '0');  // at most 18 digits: no overflow
        }
        if (all_digits) return ChannelRef{n};
    }
    std::string prefix;
    for (char c : token)
        if (c != '-') prefix += ascii_lower(c);
    if (prefix.size() < 6 || prefix.size() > 32) return std::nullopt;
    for (char c : prefix)
        if (!hex(c)) return std::nullopt;
    return PrefixRef{std::move(prefix)};
}

std::optional<std::pair<Uuid, Uuid>> bounds(std::string_view prefix) {
    if (prefix.size() > 32) return std::nullopt;
    std::string low(prefix), high(prefix);
    low.resize(32, '0');
    high.resize(32, 'f');
    auto lo = core::parse_uuid(low);
    auto hi = core::parse_uuid(high);
    if (!lo || !hi) return std::nullopt;
    return std::pair{*lo, *hi};
}

std::string short_ref(const Uuid& id) {
    std::string out;
    for (char c : core::to_string(id)) {
        if (c == '-') continue;
        out += c;
        if (out.size() == 8) break;
    }
    return out;
}

std::string link_ref(std::string_view ref) {
    if (ref.size() > 1 && ref.starts_with("ch")) return std::string(ref);
    std::string out;
    for (char c : ref)
        if (c != '-') out += c;
    out.resize(core::text::offset_after(out, 8));
    return out;
}

std::string excerpt(std::string_view text, std::size_t limit) {
    std::string joined;
    joined.reserve(text.size());
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size();) {
        auto start = i;
        auto cp = core::text::next_code_point(text, i);
        if (core::text::is_white_space(cp)) {
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) joined += ' ';
        pending_space = false;
        joined.append(text.substr(start, i - start));
    }
    if (core::text::count_code_points(joined) <= limit) return joined;
    joined.resize(core::text::offset_after(joined, limit));
    while (!joined.empty() && joined.back() == ' ') joined.pop_back();
    joined += "...";
    return joined;
}

std::string LinkedMessage::to_json() const {
    core::json::ObjectWriter w;
    w.string("ref", ref).string("kind", kind).uuid("agent_id", agent_id).uuid("channel_id", channel_id);
    optional_string(w, "channel_name", channel_name);
    optional_string(w, "channel_kind", channel_kind);
    if (task_id) w.uuid("task_id", *task_id);
    if (room_kind) w.string("room_kind", *room_kind);
    w.string("author", author).string("author_kind", author_kind);
    optional_string(w, "author_emoji", author_emoji);
    w.string("excerpt", excerpt).timestamp("created_at", created_at);
    return w.finish();
}

FoundMessage FoundMessage::from_row(const core::db::Row& row) {
    return FoundMessage{
        .reference = row.get<std::string>("reference"),
        .place = row.get<std::string>("place"),
        .author = row.get<std::string>("author"),
        .body = row.get<std::string>("body"),
        .created_at = row.get<Timestamp>("created_at"),
    };
}

ThreadRow ThreadRow::from_row(const core::db::Row& row) {
    return ThreadRow{
        .id = row.get<Uuid>("id"),
        .agent_id = row.get<Uuid>("agent_id"),
        .author_kind = row.get<std::string>("author_kind"),
        .author = row.get<std::string>("author"),
        .author_emoji = row.get_opt<std::string>("author_emoji"),
        .body = row.get<std::string>("body"),
        .created_at = row.get<Timestamp>("created_at"),
        .scoped = row.get<bool>("scoped"),
        .task_id = row.get_opt<Uuid>("task_id"),
        .room_kind = row.get_opt<std::string>("room_kind"),
    };
}

ChannelRow ChannelRow::from_row(const core::db::Row& row) {
    return ChannelRow{
        .id = row.get<std::int64_t>("id"),
        .channel_id = row.get<Uuid>("channel_id"),
        .channel_name = row.get<std::string>("channel_name"),
        .channel_kind = row.get<std::string>("channel_kind"),
        .author_kind = row.get<std::string>("author_kind"),
        .author = row.get<std::string>("author"),
        .author_emoji = row.get_opt<std::string>("author_emoji"),
        .body = row.get<std::string>("body"),
        .created_at = row.get<Timestamp>("created_at"),
    };
}

}  // namespace nubo::links
