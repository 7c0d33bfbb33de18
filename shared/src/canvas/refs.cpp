#include "shared/src/canvas/refs.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/orgs/people.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/reports/report_text.hpp"
#include "shared/src/reports/reports_sql.hpp"
#include "shared/src/rooms/room_sql.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace nubo::canvas {

namespace {

using core::db::Session;

// References considered per call; later ones are ignored.
constexpr std::size_t kMaxRefs = 80;

constexpr std::string_view kChannelMessages =
    "SELECT m.id, COALESCE(au.name, u.name, 'someone') AS a, c.name AS b, m.body AS c FROM channel_messages m"
    " JOIN channels c ON c.id = m.channel_id"
    " LEFT JOIN agent_profiles au ON au.id = m.author_agent_id"
    " LEFT JOIN users u ON u.id = m.author_user_id"
    " WHERE m.id = ANY($2) AND c.org_id = $1"
    " AND (c.kind = 'channel' OR EXISTS (SELECT 1 FROM channel_members cm WHERE cm.channel_id = c.id"
    " AND cm.member_kind = 'user' AND cm.member_id = $3))";

struct Kind {
    std::string_view name;
    std::string_view alias;
    std::string query;  // "{match}" stands for the id condition
};

// The lookup of each kind. Quests follow the one quest-access rule of rooms (the viewer's role
// decides whether public agents' quests are theirs to see), with $4 and $5 its two flags.
const std::array<Kind, 6>& kinds() {
    static const std::array<Kind, 6> all = {
        Kind{"agent", "g",
             "SELECT g.id, g.name AS a, COALESCE(g.expertise, '') AS b, g.slug AS c FROM agent_profiles g"
             " WHERE g.org_id = $1 AND (g.owner_user_id = $2 OR g.visibility = 'public')"
             " AND (lower(g.slug) = ANY($4) OR {match}) LIMIT 200"},
        Kind{"msg", "m",
             "SELECT m.id, COALESCE(au.name, u.name, 'someone') AS a, t.name AS b, m.body AS c FROM agent_messages m"
             " JOIN agent_profiles t ON t.id = m.agent_id"
             " LEFT JOIN agent_profiles au ON au.id = m.author_agent_id"
             " LEFT JOIN users u ON u.id = m.author_user_id"
             " WHERE t.org_id = $1 AND (t.owner_user_id = $2 OR t.visibility = 'public') AND " +
                 guests::thread_filter("m.agent_id", "$2") +
                 " AND {match} ORDER BY m.created_at DESC LIMIT 200"},
        Kind{"todo", "d",
             "SELECT d.id, d.text AS a, d.status AS b, '' AS c FROM world_todos d"
             " WHERE d.org_id = $1 AND d.owner_user_id = $2 AND {match} ORDER BY d.updated_at DESC LIMIT 200"},
        Kind{"quest", "t",
             "SELECT t.id, t.title AS a, t.status AS b, CASE WHEN " + quests::plan_waiting_sql("t") +
                 " THEN 'plan_waiting' ELSE '' END AS c FROM agent_tasks t"
                 " LEFT JOIN agent_profiles x ON x.id = t.assigned_agent_id"
                 " WHERE t.org_id = $1 AND " +
                 rooms::task_access_sql("t", "x", "$2", "$4", "$5") +
                 " AND {match} ORDER BY t.created_at DESC LIMIT 200"},
        Kind{"report", "r",
             "SELECT r.id, r.title AS a, r.kind AS b, left(r.body, 400) AS c FROM world_reports r"
             " WHERE r.org_id = $1 AND " +
                 reports::reader_sql("r", "$2") + " AND {match} ORDER BY r.updated_at DESC LIMIT 200"},
        Kind{"practice", "p",
             "SELECT p.id, r.title AS a, p.status AS b, p.n::text || ' ' || COALESCE(p.\"check\"->>'fix', '') AS c"
             " FROM world_practice_attempts p JOIN world_reports r ON r.id = p.report_id"
             " WHERE r.org_id = $1 AND " +
                 reports::reader_sql("r", "$2") + " AND {match} ORDER BY p.created_at DESC LIMIT 200"},
    };
    return all;
}

const Kind* kind_named(std::string_view name) {
    for (const auto& k : kinds())
        if (k.name == name) return &k;
    return nullptr;
}

std::string with_match(const Kind& kind, bool prefixes) {
    auto match = prefixes ? "replace(" + std::string(kind.alias) + ".id::text, '-', '') LIKE ANY($3)"
                          : std::string(kind.alias) + ".id = ANY($3)";
    auto sql = kind.query;
    core::text::replace_all(sql, "{match}", match);
    return sql;
}

// "ch" and a signed 64-bit decimal number.
std::optional<std::int64_t> channel_message(std::string_view value) {
    if (!value.starts_with("ch")) return std::nullopt;
    value.remove_prefix(2);
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty() || value.starts_with('+')) return std::nullopt;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return n;
}

std::string hex_token(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool all_hex(std::string_view s) { return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); }); }

std::string clip(std::string_view text, std::size_t n) {
    return std::string(core::text::first_chars(core::text::one_line(text), n));
}

std::string quoted(std::string_view text, std::size_t n) { return "\"" + clip(text, n) + "\""; }

std::string describe(std::string_view kind, const RefRow& row) {
    if (kind == "msg") return "Message from " + row.a + " in " + row.b + "'s chat: " + clip(row.c, 400);
    if (kind == "todo") return "To-do " + quoted(row.a, 200) + " (" + row.b + ")";
    if (kind == "quest") {
        auto status = row.b;
        std::replace(status.begin(), status.end(), '_', ' ');
        if (row.c == "plan_waiting") status += ", needs you: plan waiting for approval";
        return "Quest " + quoted(row.a, 160) + " (" + status + ")";
    }
    if (kind == "report") {
        auto summary = row.c;
        reports::normalize_workspace_summary(row.b, summary);
        return std::string(row.b == "canvas" ? "Workspace" : "Report") + " " + quoted(row.a, 160) + ": " +
               clip(summary, 200);
    }
    if (kind == "practice") {
        auto space = row.c.find(' ');
        auto number = row.c.substr(0, space);
        auto fix = space == std::string::npos ? std::string() : row.c.substr(space + 1);
        auto text = "Practice attempt " + number + " on " + quoted(row.a, 160) + " (" + row.b + ")";
        if (!fix.empty()) text += ", fix: " + clip(fix, 160);
        return text;
    }
    auto text = "Agent " + row.a;
    if (!row.b.empty()) text += ", " + clip(row.b, 120);
    return text;
}

struct Reference {
    std::string_view kind;
    std::string_view value;
    std::optional<std::int64_t> channel_message;
};

std::optional<Reference> split(std::string_view ref) {
    auto colon = ref.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    Reference r{ref.substr(0, colon), ref.substr(colon + 1), std::nullopt};
    if (r.kind == "msg") r.channel_message = channel_message(r.value);
    return r;
}

}  // namespace

void RefIds::push(std::string_view text) {
    auto token = hex_token(text);
    if (token.size() == 32) {
        if (auto id = core::parse_uuid(token)) uuids.push_back(*id);
    } else if (token.size() >= 6 && token.size() <= 31 && all_hex(token)) {
        prefixes.push_back(std::move(token));
    }
}

RefRow RefRow::from_row(const core::db::Row& row) {
    return RefRow{row.get<Uuid>("id"), row.get<std::string>("a"), row.get<std::string>("b"), row.get<std::string>("c")};
}

const RefRow* pick_ref(const std::vector<RefRow>& rows, std::string_view kind, std::string_view token) {
    if (kind == "agent") {
        for (const auto& r : rows)
            if (core::text::lower_ascii(r.c) == core::text::lower_ascii(token)) return &r;
    }
    auto hex = hex_token(token);
    if (hex.size() < 6 || !all_hex(hex)) return nullptr;
    for (const auto& r : rows) {
        auto id = hex_token(core::to_string(r.id));
        if (id.starts_with(hex)) return &r;
    }
    return nullptr;
}

Result<std::map<std::string, std::string>> describe_refs_in(Session& s, const Uuid& org, const Uuid& viewer,
                                                            const std::vector<std::string>& refs) {
    auto considered = std::min(refs.size(), kMaxRefs);
    std::map<std::string_view, RefIds> ids;
    std::vector<std::string> handles;
    std::vector<std::int64_t> channel_ids;
    for (std::size_t i = 0; i < considered; ++i) {
        auto r = split(refs[i]);
        if (!r) continue;
        if (r->channel_message) {
            channel_ids.push_back(*r->channel_message);
        } else if (auto kind = kind_named(r->kind)) {
            ids[kind->name].push(r->value);
            if (kind->name == "agent") handles.push_back(core::text::lower(r->value));
        }
    }

    auto role = orgs::access_role(NUBO_TRY(orgs::role_in_org_in(s, org, viewer)).value_or(orgs::OrgRole::guest));
    bool sees_all = role == orgs::Role::admin, sees_public = role >= orgs::Role::write;
    std::map<std::string_view, std::vector<RefRow>> rows;
    for (const auto& [name, collected] : ids) {
        const auto& kind = *kind_named(name);
        auto& found = rows[name];
        auto take = [&](Result<core::db::Rows> result) -> Result<void> {
            for (const auto& row : NUBO_TRY(std::move(result))) found.push_back(RefRow::from_row(row));
            return {};
        };
        // Each query binds only the parameters it reads.
        auto run = [&](const std::string& sql, const auto& match) -> Result<core::db::Rows> {
            if (name == "agent") return s.query(sql, org, viewer, match, handles);
            if (name == "quest") return s.query(sql, org, viewer, match, sees_all, sees_public);
            return s.query(sql, org, viewer, match);
        };
        if (!collected.uuids.empty()) NUBO_TRY(take(run(with_match(kind, false), collected.uuids)));
        if (!collected.prefixes.empty() || (name == "agent" && !handles.empty())) {
            std::vector<std::string> patterns;
            for (const auto& p : collected.prefixes) patterns.push_back(p + "%");
            NUBO_TRY(take(run(with_match(kind, true), patterns)));
        }
    }
    std::vector<RefRow> channel_rows;
    std::vector<std::int64_t> channel_row_ids;
    if (!channel_ids.empty()) {
        for (const auto& row : NUBO_TRY(s.query(kChannelMessages, org, channel_ids, viewer))) {
            channel_row_ids.push_back(row.get<std::int64_t>("id"));
            channel_rows.push_back(RefRow{Uuid{}, row.get<std::string>("a"), row.get<std::string>("b"),
                                          row.get<std::string>("c")});
        }
    }

    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < considered; ++i) {
        auto r = split(refs[i]);
        if (!r) continue;
        if (r->channel_message) {
            auto it = std::find(channel_row_ids.begin(), channel_row_ids.end(), *r->channel_message);
            if (it == channel_row_ids.end()) continue;
            const auto& row = channel_rows[it - channel_row_ids.begin()];
            out[refs[i]] = "Message from " + row.a + " in #" + row.b + ": " + clip(row.c, 400);
            continue;
        }
        auto found = rows.find(r->kind);
        if (found == rows.end()) continue;
        if (auto row = pick_ref(found->second, r->kind, r->value)) out[refs[i]] = describe(r->kind, *row);
    }
    return out;
}

}  // namespace nubo::canvas
