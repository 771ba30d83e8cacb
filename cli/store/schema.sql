-- The results store (tessaly-cli --db), schema version 1. The program creates a new database
-- from this file and refuses one whose user_version is higher than the last line sets.
-- Child tables are filled from each file's JSON record (files.record), so a key the record
-- gains later lands in them without a new schema.

CREATE TABLE files (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL,          -- as the JSON record shows it (non-UTF-8 bytes read as Latin-1)
    path_bytes BLOB,             -- the exact bytes, only when they are not UTF-8
    size INTEGER,                -- stat of the file when it was read
    mtime_ns INTEGER,
    ctime_ns INTEGER,
    device INTEGER,
    inode INTEGER,
    kind TEXT,                   -- exe, dll, not_pe, unreadable
    file_name TEXT,
    file_size TEXT,
    surface_scan TEXT,
    specific_info TEXT,
    entry_point TEXT,
    file_offset TEXT,
    md5 TEXT,
    sha1 TEXT,
    sha256 TEXT,
    rich_hash TEXT,
    imphash TEXT,
    compiler TEXT,               -- the first compiler finding's name
    signer TEXT,                 -- the first signer's subject
    verdict TEXT,                -- the first signature's verdict, where the record has one
    analysed_at REAL NOT NULL,   -- Unix time, seconds
    options TEXT NOT NULL,       -- the options the record was made with, comma-separated
    tool_version TEXT NOT NULL,
    user_signatures TEXT NOT NULL,  -- SHA-256 of each --userdb/--yara file, '' without them
    complete INTEGER NOT NULL,   -- 0: the file could not be read in full (never reused)
    format_version INTEGER,
    record TEXT NOT NULL,        -- the JSON line tessaly-cli --format json writes, without its newline
    rendering_format TEXT,       -- the text or CSV record of the run that made it, for reuse
    rendering TEXT,
    gone_at REAL                 -- set when a scan of its tree no longer found it
);
CREATE UNIQUE INDEX files_path ON files (coalesce(path_bytes, CAST(path AS BLOB)));
CREATE INDEX files_sha256 ON files (sha256);
CREATE INDEX files_imphash ON files (imphash);
CREATE INDEX files_compiler ON files (compiler);
CREATE INDEX files_signer ON files (signer);
CREATE INDEX files_verdict ON files (verdict);
CREATE INDEX files_analysed_at ON files (analysed_at);

-- A path's earlier records, each with the time it was replaced.
CREATE TABLE history (
    id INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    replaced_at REAL NOT NULL,
    size INTEGER,
    mtime_ns INTEGER,
    ctime_ns INTEGER,
    device INTEGER,
    inode INTEGER,
    kind TEXT,
    sha256 TEXT,
    imphash TEXT,
    analysed_at REAL NOT NULL,
    options TEXT NOT NULL,
    tool_version TEXT NOT NULL,
    user_signatures TEXT NOT NULL,
    format_version INTEGER,
    record TEXT NOT NULL
);
CREATE INDEX history_file ON history (file_id, replaced_at);

CREATE TABLE findings (
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    type TEXT,                   -- compiler, linker, packer, installer, format, ...
    name TEXT,
    version TEXT,
    evidence TEXT,
    strength TEXT
);
CREATE INDEX findings_file ON findings (file_id);
CREATE INDEX findings_name ON findings (type, name);

CREATE TABLE overlays (
    file_id INTEGER PRIMARY KEY REFERENCES files (id) ON DELETE CASCADE,
    offset INTEGER,
    size INTEGER,
    kind TEXT
);

CREATE TABLE imports (
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    dll TEXT,
    delay_load INTEGER,
    function TEXT,               -- by ordinal: the DLL's well-known name for it, else NULL
    ordinal INTEGER,
    hint INTEGER
);
CREATE INDEX imports_file ON imports (file_id);
CREATE INDEX imports_function ON imports (function);

CREATE TABLE sections (
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    name TEXT,
    fields TEXT,                 -- the row's hexadecimal texts as a JSON array
    entropy REAL
);
CREATE INDEX sections_file ON sections (file_id);

CREATE TABLE exports (
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    ordinal INTEGER,
    address TEXT,
    name TEXT
);
CREATE INDEX exports_file ON exports (file_id);
CREATE INDEX exports_name ON exports (name);

CREATE TABLE resources (
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    language TEXT,               -- NULL for the fixed versions and the manifest
    key TEXT,
    value TEXT
);
CREATE INDEX resources_file ON resources (file_id);

-- Entries of the resource tree, where the record lists them.
CREATE TABLE resource_entries (
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    entry TEXT                   -- the entry's JSON object
);
CREATE INDEX resource_entries_file ON resource_entries (file_id);

CREATE TABLE signatures (
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    subject TEXT,
    issuer TEXT,
    serial TEXT,
    digest_algorithm TEXT,
    digest_matches INTEGER,
    signing_time TEXT,
    verdict TEXT,
    nested INTEGER NOT NULL      -- 1: a nested signature of signature seq
);
CREATE INDEX signatures_file ON signatures (file_id);
CREATE INDEX signatures_subject ON signatures (subject);
CREATE INDEX signatures_verdict ON signatures (verdict);

-- Certificates, where the record lists them.
CREATE TABLE certificates (
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    signature_seq INTEGER NOT NULL,
    subject TEXT,
    issuer TEXT,
    serial TEXT,
    certificate TEXT             -- the certificate's JSON object
);
CREATE INDEX certificates_file ON certificates (file_id);

CREATE TABLE anomalies (
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    anomaly_id TEXT,
    detail TEXT                  -- the anomaly's JSON value
);
CREATE INDEX anomalies_file ON anomalies (file_id);
CREATE INDEX anomalies_id ON anomalies (anomaly_id);

CREATE TABLE mitigations (
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    name TEXT,
    value TEXT
);
CREATE INDEX mitigations_file ON mitigations (file_id);

-- --userdb names and --yara rules that matched.
CREATE TABLE user_matches (
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    source TEXT NOT NULL,        -- userdb or yara
    name TEXT,
    tags TEXT                    -- YARA tags as a JSON array
);
CREATE INDEX user_matches_file ON user_matches (file_id);
CREATE INDEX user_matches_name ON user_matches (source, name);

PRAGMA user_version = 1;
