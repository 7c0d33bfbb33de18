-- An event takes its number only once its transaction holds an id. A live reader that finds a
-- number missing then always finds the writer that holds it among the transactions in progress
-- in its snapshot, and waits for it instead of passing the number.
CREATE OR REPLACE FUNCTION world_next_event_seq() RETURNS bigint LANGUAGE plpgsql VOLATILE AS $$
BEGIN
    PERFORM pg_current_xact_id();
    RETURN nextval('world_events_seq_seq'::regclass);
END $$;

ALTER TABLE world_events ALTER COLUMN seq SET DEFAULT world_next_event_seq();
