-- Tables of the pipeline: the command queue and its log, videos and their
-- monitoring jobs, raw processor output, speaker detections, chunks and trace
-- profiles. Other services own these tables in production; this file is the
-- reference used by the tests and the local run.
--
-- Safe to run more than once, and into any existing schema: the objects are
-- created in the first schema of the search path (nothing is schema-qualified),
-- so `SET search_path TO media;` before loading puts the tables under media.

SET client_min_messages = warning;

-- The vector type of chunk.embedding. pgvector where the server has it;
-- otherwise a stand-in in the target schema: text in pgvector's input form
-- ('[1,2.5,-3]', blanks allowed around the numbers), refusing what pgvector
-- refuses (no elements, non-numbers, NaN, infinities, values a 32-bit float
-- cannot hold, more than 16000 elements). Casts with ::vector, ::text and
-- IS NULL behave alike; the stand-in keeps the text as given instead of
-- reprinting the numbers.
DO $vector$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_catalog.pg_extension WHERE extname = 'vector') THEN
    RETURN;
  END IF;
  IF EXISTS (SELECT 1 FROM pg_catalog.pg_available_extensions WHERE name = 'vector') THEN
    BEGIN
      CREATE EXTENSION IF NOT EXISTS vector;
      RETURN;
    EXCEPTION WHEN insufficient_privilege OR feature_not_supported OR undefined_file THEN
      RAISE NOTICE 'pgvector cannot be created here (%); using the text stand-in', SQLERRM;
    END;
  END IF;
  IF NOT EXISTS (
      SELECT 1 FROM pg_catalog.pg_type t
      WHERE t.typname = 'vector' AND t.typnamespace = current_schema()::regnamespace) THEN
    -- CASE keeps the array cast from running on text the pattern refused.
    CREATE DOMAIN vector AS text CHECK (
      VALUE IS NULL OR CASE
        WHEN VALUE ~ '^\s*\[\s*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\s*(,\s*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\s*)*\]\s*$'
        THEN cardinality(translate(VALUE, '[]', '{}')::float8[]) <= 16000
             AND 3.4028235677973366e38 > ALL (translate(VALUE, '[]', '{}')::float8[])
             AND -3.4028235677973366e38 < ALL (translate(VALUE, '[]', '{}')::float8[])
        ELSE false
      END);
  END IF;
END
$vector$;

-- Command layer ------------------------------------------------------------

CREATE TABLE IF NOT EXISTS queue_routes (
  id               serial PRIMARY KEY,
  command_type     text NOT NULL,
  command_category text,
  queue_name       text NOT NULL,
  handler          text NOT NULL,
  priority         smallint,
  billing_required boolean DEFAULT true,
  active           boolean NOT NULL DEFAULT true,
  created_at       timestamptz NOT NULL DEFAULT now(),
  updated_at       timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS command_queue (
  message_id              text PRIMARY KEY,
  queue_name              text NOT NULL,
  queue_type              text NOT NULL,
  command_type            text NOT NULL,
  command_category        text,
  command_action          text,
  key                     text,
  value                   jsonb NOT NULL,
  priority                smallint,
  request_id              text,
  key_id                  text,
  billing_context         jsonb,
  token_usage             jsonb,
  cost_usd                double precision,
  status                  text DEFAULT 'pending',
  consumer_group          text,
  consumer_id             text,
  retry_count             integer DEFAULT 0,
  max_retries             integer DEFAULT 3,
  last_error              text,
  created_at              timestamptz DEFAULT now(),
  scheduled_at            timestamptz,
  processing_started_at   timestamptz,
  processing_completed_at timestamptz,
  timeout_at              timestamptz
);

-- The claim: pending rows of one queue, lowest priority first, then oldest,
-- NULLs last (the btree's default order). Finished rows stay out of the index.
CREATE INDEX IF NOT EXISTS command_queue_claim_idx
  ON command_queue (queue_name, priority, created_at)
  WHERE status = 'pending';

-- The recovery of expired claims.
CREATE INDEX IF NOT EXISTS command_queue_timeout_idx
  ON command_queue (timeout_at)
  WHERE status = 'processing';

CREATE TABLE IF NOT EXISTS command_execution_log (
  id            bigserial PRIMARY KEY,
  message_id    text NOT NULL,
  handler       text,
  action        text,
  status        text,
  result        jsonb,
  error_message text,
  duration_ms   integer,
  tokens_used   integer,
  cost_usd      double precision,
  executed_at   timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS command_execution_log_message_idx
  ON command_execution_log (message_id);

-- Videos and monitoring ----------------------------------------------------

CREATE TABLE IF NOT EXISTS videos (
  id                 serial PRIMARY KEY,
  file_uuid          text NOT NULL UNIQUE,
  file_path          text NOT NULL,
  file_name          text NOT NULL,
  file_type          text,
  duration           double precision NOT NULL DEFAULT 0,
  width              integer,
  height             integer,
  fps                double precision,
  total_frames       bigint,
  probe_json         jsonb,
  fs_video           boolean DEFAULT false,
  fs_json            boolean DEFAULT false,
  psql_chunk         boolean DEFAULT false,
  pobject_chunk      boolean DEFAULT false,
  mobject_chunk      boolean DEFAULT false,
  pvector_chunk      boolean DEFAULT false,
  qvector_chunk      boolean DEFAULT false,
  status             text NOT NULL DEFAULT 'registered',
  processing_status  jsonb,
  birth_registration jsonb,
  user_id            bigint,
  job_id             integer,
  parent_uuid        text,
  proxy_path         text,
  audio_track        text,
  registration_time  timestamptz,
  created_at         timestamptz NOT NULL DEFAULT now(),
  updated_at         timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS monitor_jobs (
  id            serial PRIMARY KEY,
  uuid          text NOT NULL,
  status        text NOT NULL DEFAULT 'pending',
  error_message text,
  created_at    timestamptz NOT NULL DEFAULT now(),
  updated_at    timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS monitor_jobs_uuid_idx ON monitor_jobs (uuid);

-- Processor output -----------------------------------------------------------

-- Raw per-processor rows of a video ('asrx', 'ocr', ...), replaced per processor.
CREATE TABLE IF NOT EXISTS pre_chunks (
  id             bigserial PRIMARY KEY,
  file_uuid      text NOT NULL,
  processor_type text NOT NULL,
  chunk_type     text NOT NULL DEFAULT 'raw',
  start_frame    bigint NOT NULL DEFAULT 0,
  end_frame      bigint,
  start_time     double precision,
  end_time       double precision,
  data           jsonb,
  text_content   text,
  created_at     timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS pre_chunks_video_idx
  ON pre_chunks (file_uuid, processor_type, start_frame);

-- One row per speaker turn; storing the same turn again is skipped.
CREATE TABLE IF NOT EXISTS speaker_detections (
  id           bigserial PRIMARY KEY,
  file_uuid    text NOT NULL,
  speaker_id   text NOT NULL,
  start_time   double precision NOT NULL,
  end_time     double precision NOT NULL,
  text_content text,
  chunk_id     text,
  confidence   real,
  created_at   timestamptz NOT NULL DEFAULT now(),
  CONSTRAINT speaker_detections_turn_key UNIQUE (file_uuid, speaker_id, start_time, end_time)
);

-- Retrieval chunks ----------------------------------------------------------

-- One chunk per (video, chunk id); inserting an existing one is skipped.
CREATE TABLE IF NOT EXISTS chunk (
  id           bigserial PRIMARY KEY,
  file_uuid    text NOT NULL,
  chunk_id     text NOT NULL,
  chunk_type   text NOT NULL,
  start_frame  bigint,
  end_frame    bigint,
  start_time   double precision,
  end_time     double precision,
  fps          double precision,
  text_content text,
  content      jsonb,
  metadata     jsonb,
  created_at   timestamptz NOT NULL DEFAULT now(),
  CONSTRAINT chunk_video_chunk_key UNIQUE (file_uuid, chunk_id)
);

-- The vector type is resolved here so that an extension installed in a
-- schema outside the search path is still found.
DO $embedding$
DECLARE
  vector_type text := coalesce(
    to_regtype('vector')::text,
    (SELECT format('%I.vector', n.nspname)
       FROM pg_catalog.pg_extension e
       JOIN pg_catalog.pg_namespace n ON n.oid = e.extnamespace
      WHERE e.extname = 'vector'));
BEGIN
  EXECUTE format('ALTER TABLE chunk ADD COLUMN IF NOT EXISTS embedding %s', vector_type);
END
$embedding$;

CREATE INDEX IF NOT EXISTS chunk_video_type_idx ON chunk (file_uuid, chunk_type);

-- Per-trace profiles with the vision-language embedding of the key frame.
CREATE TABLE IF NOT EXISTS trace_profiles (
  id            bigserial PRIMARY KEY,
  file_uuid     text NOT NULL,
  trace_id      bigint NOT NULL,
  start_frame   bigint,
  end_frame     bigint,
  key_frame     text,
  vlm_summary   text,
  vlm_embedding jsonb,
  created_at    timestamptz NOT NULL DEFAULT now(),
  CONSTRAINT trace_profiles_trace_key UNIQUE (file_uuid, trace_id)
);

RESET client_min_messages;
