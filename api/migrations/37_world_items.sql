-- Things on the world map and in regions, timers, lists, and the academy's lessons and courses.
CREATE TABLE IF NOT EXISTS world_items (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    kind TEXT NOT NULL
        CONSTRAINT world_items_kind_check
        CHECK (kind IN ('building', 'decoration', 'critter', 'timer', 'list', 'portal', 'npc', 'challenge', 'adventure')),
    name TEXT NOT NULL,
    owner_user_id UUID REFERENCES users(id) ON DELETE CASCADE,
    created_by_agent UUID REFERENCES agent_profiles(id) ON DELETE SET NULL,
    data JSONB NOT NULL DEFAULT '{}',
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'done', 'archived')),
    fires_at TIMESTAMPTZ,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS idx_world_items_kind ON world_items (kind, status);
CREATE INDEX IF NOT EXISTS idx_world_items_timers ON world_items (fires_at) WHERE kind = 'timer' AND status = 'active';

-- Wakes the timer loop, which re-reads when the next timer goes off.
CREATE OR REPLACE FUNCTION world_notify_item_timer() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.kind = 'timer' THEN
        PERFORM pg_notify('schedules_changed', NEW.id::text);
    END IF;
    RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS world_items_timer_notify ON world_items;
CREATE TRIGGER world_items_timer_notify
    AFTER INSERT OR UPDATE OF fires_at, status ON world_items
    FOR EACH ROW EXECUTE FUNCTION world_notify_item_timer();
