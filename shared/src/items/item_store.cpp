#include "shared/src/items/item_store.hpp"

#include "core/db/session.hpp"
#include "shared/src/event_builders/builders.hpp"

namespace nubo::items {

namespace {

using core::db::Session;

constexpr std::string_view kItemsFor = R"sql(
    WITH visible AS (
        SELECT id, kind, name, owner_user_id, created_by_agent, data, status, fires_at, created_at, updated_at, org_id,
               region_id
          FROM world_items w
         WHERE status <> 'archived' AND org_id = $5 AND region_id IS NOT DISTINCT FROM $4
           AND kind NOT IN ('challenge', 'adventure')
           AND (kind = ANY($2) OR $3 OR owner_user_id IS NOT DISTINCT FROM $1)
           AND ($3 OR kind <> 'portal' OR COALESCE(data->>'to_region', '') = ''
                OR EXISTS (SELECT 1 FROM world_regions r
                            WHERE r.id::text = w.data->>'to_region' AND r.status = 'active'
                              AND (r.visibility = 'public' OR r.owner_user_id IS NOT DISTINCT FROM $1)))
    ), finished AS (
        SELECT v.*, count(*) OVER g AS done_count, row_number() OVER (g ORDER BY created_at, id) AS place
          FROM (SELECT *, COALESCE(created_by_agent IS NOT NULL AND jsonb_typeof(data->'then') = 'string'
                                    AND data->>'then' ~ '\S', false) AS reminder
                  FROM visible WHERE kind = 'timer' AND status = 'done') v
        WINDOW g AS (PARTITION BY owner_user_id, created_by_agent, name, reminder)
    )
    SELECT id, kind, name, owner_user_id, created_by_agent, data, status, fires_at, created_at, updated_at, org_id,
           region_id, NULL::bigint AS done_count
      FROM visible WHERE NOT (kind = 'timer' AND status = 'done')
    UNION ALL
    SELECT id, kind, name, owner_user_id, created_by_agent, data, status, fires_at, created_at, updated_at, org_id,
           region_id, done_count
      FROM finished WHERE place = 1
    ORDER BY created_at, id)sql";

constexpr std::string_view kForViewer = R"sql(
    SELECT i.id, i.kind, i.name, i.owner_user_id, i.created_by_agent, i.data, i.status, i.fires_at, i.created_at,
           i.updated_at, i.org_id, i.region_id
      FROM world_items i
      LEFT JOIN world_regions r ON r.id = i.region_id
     WHERE i.id = $1 AND i.status <> 'archived' AND i.org_id = $3
       AND ((i.kind IN ('list', 'timer') AND i.owner_user_id = $2) OR i.kind IN ('building', 'npc'))
       AND (i.region_id IS NULL
            OR (r.status = 'active' AND r.org_id = $3 AND (r.owner_user_id = $2 OR r.visibility = 'public' OR $4))))sql";

constexpr std::string_view kGet = R"sql(
    SELECT id, kind, name, owner_user_id, created_by_agent, data, status, fires_at, created_at, updated_at, org_id,
           region_id
      FROM world_items WHERE id = $1)sql";

constexpr std::string_view kCreateList = R"sql(
    INSERT INTO world_items (kind, name, owner_user_id, created_by_agent, data, region_id, org_id)
    VALUES ('list', $1, $2, $3, $4, $5, $6)
    RETURNING id, kind, name, owner_user_id, created_by_agent, data, status, fires_at, created_at, updated_at, org_id,
              region_id)sql";

// The rest of a done timer's group: same place, owner, agent, name and reminder flag.
constexpr std::string_view kArchiveGroup = R"sql(
    UPDATE world_items
       SET status = 'archived', updated_at = NOW()
     WHERE kind = 'timer' AND status = 'done' AND id <> $1
       AND org_id IS NOT DISTINCT FROM $2 AND region_id IS NOT DISTINCT FROM $3
       AND owner_user_id IS NOT DISTINCT FROM $4 AND created_by_agent IS NOT DISTINCT FROM $5 AND name = $6
       AND COALESCE(created_by_agent IS NOT NULL AND jsonb_typeof(data->'then') = 'string' AND data->>'then' ~ '\S', false)
           = COALESCE($5::uuid IS NOT NULL AND jsonb_typeof($7::jsonb->'then') = 'string' AND $7::jsonb->>'then' ~ '\S',
                      false))sql";

constexpr std::string_view kUpdate = R"sql(
    UPDATE world_items
       SET name = COALESCE($2, name), data = COALESCE($3, data), status = COALESCE($4, status), updated_at = NOW()
     WHERE id = $1
     RETURNING id, kind, name, owner_user_id, created_by_agent, data, status, fires_at, created_at, updated_at, org_id,
               region_id)sql";

std::optional<WorldItem> one(const std::optional<core::db::Row>& row) {
    if (!row) return std::nullopt;
    return WorldItem::from_row(*row);
}

}  // namespace

Result<std::vector<WorldItem>> items_for_in(Session& s, const std::optional<Uuid>& owner,
                                            const std::vector<std::string>& shared_kinds, bool see_all,
                                            const std::optional<Uuid>& region, const std::optional<Uuid>& org) {
    std::vector<WorldItem> out;
    for (auto row : NUBO_TRY(s.query(kItemsFor, owner, shared_kinds, see_all, region, org)))
        out.push_back(WorldItem::from_row(row));
    return out;
}

Result<std::optional<WorldItem>> item_for_viewer_in(Session& s, const Uuid& id, const Uuid& user, const Uuid& org,
                                                    bool admin) {
    return one(NUBO_TRY(s.query_opt(kForViewer, id, user, org, admin)));
}

Result<std::optional<WorldItem>> get_item_in(Session& s, const Uuid& id) { return one(NUBO_TRY(s.query_opt(kGet, id))); }

Result<WorldItem> create_list_in(Session& s, const Uuid& owner, const Uuid& org, const std::string& title,
                                 const std::vector<std::string>& entries, const std::optional<nlohmann::json>& note,
                                 const std::optional<Uuid>& created_by_agent, const std::optional<Uuid>& region) {
    auto name = NUBO_TRY(item_name(title));
    auto row = NUBO_TRY(s.query_one(kCreateList, name, owner, created_by_agent, list_data(entries, note), region, org));
    auto item = WorldItem::from_row(row);
    NUBO_TRY(event_builders::item_event_in(s, "item.created", item));
    return item;
}

Result<std::optional<WorldItem>> change_item_in(Session& s, const WorldItem& item, const ItemChange& change) {
    if (change.group && change.status == "archived" && item.kind == "timer" && item.status == "done")
        NUBO_TRY(s.exec(kArchiveGroup, item.id, item.org_id, item.region_id, item.owner_user_id, item.created_by_agent,
                        item.name, item.data));
    auto changed = one(NUBO_TRY(s.query_opt(kUpdate, item.id, change.name, change.data, change.status)));
    if (!changed) return changed;
    NUBO_TRY(event_builders::item_event_in(s, changed->status == "archived" ? "item.removed" : "item.updated", *changed));
    return changed;
}

namespace {
constexpr std::string_view kNextTimer = R"sql(
    SELECT LEAST((SELECT MIN(fires_at) FROM world_items WHERE kind = 'timer' AND status = 'active'),
                 (SELECT MIN(nudge_at) FROM world_todos WHERE status = 'open')))sql";
}  // namespace

Result<std::optional<Timestamp>> next_timer_at_in(core::db::Session& s) {
    return s.query_scalar<std::optional<Timestamp>>(kNextTimer);
}

}  // namespace nubo::items
