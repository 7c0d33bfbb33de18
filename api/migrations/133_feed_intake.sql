-- How the fields of a webhook body become the item, and what the rules turned away.
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS intake JSONB NOT NULL DEFAULT '{}';
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS last_fields TEXT[] NOT NULL DEFAULT '{}';
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS turned_away BIGINT NOT NULL DEFAULT 0;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS turned_away_at TIMESTAMPTZ;
ALTER TABLE agent_feeds ADD COLUMN IF NOT EXISTS turned_away_why TEXT;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'agent_feeds_intake_shape'
                                                 AND conrelid = 'agent_feeds'::regclass) THEN
        ALTER TABLE agent_feeds ADD CONSTRAINT agent_feeds_intake_shape
            CHECK (jsonb_typeof(intake) = 'object' AND octet_length(intake::text) <= 16384
                   AND cardinality(last_fields) <= 100);
    END IF;
END;
$$;
