#include "store/Store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Version.h"
#include "facts/Crypto.h"
#include "io/Wtf8.h"
#include "store/StoreSchema.h"

namespace tessaly::cli {

namespace {

constexpr int kSchemaVersion = 1;
// The JSON record's layout today; a record that names its own format_version keeps that.
constexpr int kRecordFormatVersion = 1;
// Records per transaction, and the longest a committed record waits.
constexpr std::size_t kBatchRecords = 2048;
constexpr double kBatchSeconds = 1.0;
constexpr std::size_t kQueueLimit = 4096;

// Migrations from schema version i+1 to i+2; the first version is schema.sql itself.
constexpr const char* kMigrations[] = {nullptr};

// The options a record can be made with, each with the top-level JSON keys it adds. A stored
// record made with more options than a run asks serves it with those keys taken out.
constexpr struct {
    const char* token;
    const char* keys[3];
} kOptionKeys[] = {
    {"header", {"$.header", nullptr, nullptr}},
    {"sections", {"$.sections", nullptr, nullptr}},
    {"exports", {"$.exports", "$.exports_error", nullptr}},
    {"identify", {"$.identification", "$.overlay", nullptr}},
    {"userdb", {"$.userdb", nullptr, nullptr}},
    {"yara", {"$.yara", "$.yara_error", nullptr}},
    {"imports", {"$.imports", nullptr, nullptr}},
    {"resources", {"$.resources", nullptr, nullptr}},
    {"debug-info", {"$.debug_info", nullptr, nullptr}},
    {"signature", {"$.signature", nullptr, nullptr}},
    {"hashes", {"$.hashes", nullptr, nullptr}},
    {"entropy", {"$.entropy", nullptr, nullptr}},
    {"mitigations", {"$.mitigations", "$.load_config", nullptr}},
    {"anomalies", {"$.anomalies", "$.anomalies_not_judged", "$.import_groups"}},
    {"similarity", {"$.similarity", nullptr, nullptr}},
    {"resource-entries", {"$.resources.entries", nullptr, nullptr}},
};
// Options that change what the other keys say: a record serves only a run that agrees on them.
// The two derived ones: anomalies judged over a whole-file read (the checksum), and mitigations
// judged with the signature read (authenticode).
constexpr const char* kModeTokens[] = {"display", "deep", "csv-raw"};
constexpr const char* kDerivedTokens[][2] = {{"anomalies", "anomalies-whole"}, {"mitigations", "mitigations-signature"}};
// Any triage-facts option: the record then carries format_version.
constexpr const char* kFactsTokens[] = {"imports", "resources", "debug-info", "signature", "hashes", "entropy",
                                        "mitigations", "anomalies", "similarity", "resource-entries"};
// The keys every facts record carries beside the readers' own.
constexpr const char* kFactsRecordKeys[] = {"$.format_version", "$.size", "$.path_bytes", "$.compile_time",
                                            "$.compile_time_reason"};
constexpr int kRemovableKeys = 3 * static_cast<int>(std::size(kOptionKeys)) + static_cast<int>(std::size(kFactsRecordKeys));

std::vector<std::string> splitTokens(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string t; std::getline(in, t, ',');)
        if (!t.empty()) out.push_back(t);
    return out;
}

bool hasToken(const std::vector<std::string>& tokens, const char* token) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// Whether a record made with stored serves a run that asks for asked.
bool optionsServe(const std::vector<std::string>& stored, const std::vector<std::string>& asked) {
    for (const std::string& t : asked)
        if (!hasToken(stored, t.c_str())) return false;
    for (const char* mode : kModeTokens)
        if (hasToken(stored, mode) != hasToken(asked, mode)) return false;
    for (const auto& [option, derived] : kDerivedTokens)
        if (hasToken(asked, option) && hasToken(stored, derived) != hasToken(asked, derived)) return false;
    // --hashes=LIST: the digests must be the same ones (no token: the default three).
    if (hasToken(asked, "hashes")) {
        const auto digests = [](const std::vector<std::string>& tokens) {
            for (const std::string& t : tokens)
                if (t.rfind("hashes=", 0) == 0) return t;
            return std::string();
        };
        if (digests(stored) != digests(asked)) return false;
    }
    return true;
}

double unixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string timeText(double t) {
    const std::time_t s = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

struct SqlError : std::runtime_error {
    SqlError(int code, const std::string& what) : std::runtime_error(what), code(code) {}
    int code;
};

[[noreturn]] void fail(sqlite3* db, int rc) {
    throw SqlError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw SqlError(rc, text);
    }
}

// One prepared statement, reset after each use.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
        if (rc != SQLITE_OK) fail(db, rc);
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::int64_t v) { return check(sqlite3_bind_int64(s_, i, v)); }
    Stmt& bind(int i, double v) { return check(sqlite3_bind_double(s_, i, v)); }
    Stmt& bind(int i, const std::string& v) {
        return check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    Stmt& bindBlob(int i, const std::string& v) {
        return check(sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    // text must outlive the statement's next reset.
    Stmt& bindStatic(int i, const std::string& text) {
        return check(sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
    }
    Stmt& bindNull(int i) { return check(sqlite3_bind_null(s_, i)); }

    // True while a row is there; throws on an error.
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        sqlite3_reset(s_);
        if (rc != SQLITE_DONE) fail(db_, rc);
        return false;
    }
    void run() {
        while (step()) {
        }
    }
    void reset() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }

    std::int64_t integer(int c) const { return sqlite3_column_int64(s_, c); }
    double real(int c) const { return sqlite3_column_double(s_, c); }
    bool isNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    std::string text(int c) const {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, c))) : std::string();
    }

private:
    Stmt& check(int rc) {
        if (rc != SQLITE_OK) fail(db_, rc);
        return *this;
    }
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

// The rows of the child tables, read out of a file's JSON record (?1 its id, ?2 the record). Keys the
// record does not hold give no rows, so keys added to the record later fill their tables
// as soon as they appear.
constexpr const char* kChildTables[] = {"findings",   "overlays",   "imports",    "sections",  "exports",
                                        "resources",  "resource_entries", "signatures", "certificates",
                                        "anomalies",  "mitigations", "user_matches"};

struct Extraction {
    const char* key;  // the record holds rows for it only when it names this key
    const char* sql;
};
constexpr Extraction kExtractions[] = {
    {"\"identification\":",
     "INSERT INTO findings SELECT ?1, j.key, json_extract(j.value, '$.type'), json_extract(j.value, '$.name'),"
     " json_extract(j.value, '$.version'), json_extract(j.value, '$.evidence'), json_extract(j.value, '$.strength')"
     " FROM json_each(?2, '$.identification') j"},

    {"\"overlay\":",
     "INSERT INTO overlays SELECT ?1, json_extract(?2, '$.overlay.offset'), json_extract(?2, '$.overlay.size'),"
     " json_extract(?2, '$.overlay.kind') WHERE json_type(?2, '$.overlay') = 'object'"},

    {"\"imports\":",
     "INSERT INTO imports SELECT ?1, json_extract(d.value, '$.name'), json_extract(d.value, '$.delay_load'),"
     " json_extract(fn.value, '$.name'), json_extract(fn.value, '$.ordinal'), json_extract(fn.value, '$.hint')"
     " FROM json_each(?2, '$.imports.dlls') d LEFT JOIN json_each(d.value, '$.functions') fn"},

    // Sections from the section table, with their entropy when both were asked for; from the
    // entropy alone otherwise.
    {"\"sections\":",
     "INSERT INTO sections SELECT ?1, s.key, json_extract(s.value, '$[0]'), json_remove(s.value, '$[0]'),"
     " json_extract(?2, '$.entropy.sections[' || s.key || '].entropy') FROM json_each(?2, '$.sections') s"},
    {"\"entropy\":",
     "INSERT INTO sections SELECT ?1, s.key, json_extract(s.value, '$.name'), NULL, json_extract(s.value, '$.entropy')"
     " FROM json_each(?2, '$.entropy.sections') s WHERE json_type(?2, '$.sections') IS NULL"},

    {"\"exports\":",
     "INSERT INTO exports SELECT ?1, json_extract(e.value, '$[0]'), json_extract(e.value, '$[1]'),"
     " json_extract(e.value, '$[2]') FROM json_each(?2, '$.exports') e"},

    {"\"resources\":",
     "INSERT INTO resources SELECT ?1, NULL, r.key, r.value FROM json_each(?2, '$.resources') r"
     " WHERE r.type IN ('text', 'integer', 'real', 'true', 'false')"},
    {"\"strings\":",
     "INSERT INTO resources SELECT ?1, json_extract(s.value, '$.language'), p.key, p.value"
     " FROM json_each(?2, '$.resources.strings') s, json_each(s.value, '$.pairs') p"},
    {"\"entries\":",
     "INSERT INTO resource_entries SELECT ?1, e.key, e.value FROM json_each(?2, '$.resources.entries') e"},

    {"\"signatures\":",
     "INSERT INTO signatures SELECT ?1, s.key, json_extract(s.value, '$.subject'), json_extract(s.value, '$.issuer'),"
     " json_extract(s.value, '$.serial'), json_extract(s.value, '$.digest_algorithm'),"
     " json_extract(s.value, '$.digest_matches'), json_extract(s.value, '$.signing_time'),"
     " coalesce(json_extract(s.value, '$.verdict'), json_extract(?2, '$.signature.verdict')), 0"
     " FROM json_each(?2, '$.signature.signatures') s"},
    {"\"nested\":",
     "INSERT INTO signatures SELECT ?1, s.key, json_extract(n.value, '$.subject'), json_extract(n.value, '$.issuer'),"
     " json_extract(n.value, '$.serial'), json_extract(n.value, '$.digest_algorithm'),"
     " json_extract(n.value, '$.digest_matches'), json_extract(n.value, '$.signing_time'),"
     " json_extract(n.value, '$.verdict'), 1"
     " FROM json_each(?2, '$.signature.signatures') s, json_each(s.value, '$.nested') n WHERE n.type = 'object'"},
    {"\"certificates\":",
     "INSERT INTO certificates SELECT ?1, s.key, json_extract(c.value, '$.subject'), json_extract(c.value, '$.issuer'),"
     " json_extract(c.value, '$.serial'), c.value"
     " FROM json_each(?2, '$.signature.signatures') s, json_each(s.value, '$.certificates') c"},

    // An anomaly may be an object with an id, a bare id, or a member of an object keyed by id.
    {"\"anomalies\":",
     "INSERT INTO anomalies SELECT ?1,"
     " coalesce(CASE WHEN a.type = 'object' THEN json_extract(a.value, '$.id') END,"
     "          CASE WHEN a.type = 'text' THEN a.value END, CASE WHEN typeof(a.key) = 'text' THEN a.key END),"
     " a.value FROM json_each(?2, '$.anomalies') a WHERE json_type(?2, '$.anomalies') IN ('array', 'object')"},

    {"\"mitigations\":",
     "INSERT INTO mitigations SELECT ?1, coalesce(CASE WHEN typeof(m.key) = 'text' THEN m.key END,"
     " json_extract(m.value, '$.name')), m.value FROM json_each(?2, '$.mitigations') m"
     " WHERE json_type(?2, '$.mitigations') IN ('array', 'object')"},

    {"\"userdb\":",
     "INSERT INTO user_matches SELECT ?1, 'userdb', m.value, NULL FROM json_each(?2, '$.userdb.matches') m"},
    {"\"yara\":",
     "INSERT INTO user_matches SELECT ?1, 'yara', json_extract(y.value, '$.rule'), json_extract(y.value, '$.tags')"
     " FROM json_each(?2, '$.yara') y"},
};

// The columns of files taken from the record, as expressions over the JSON text json.
std::vector<std::pair<const char*, std::string>> derivedColumns(const std::string& json) {
    const auto at = [&](const char* path) { return "json_extract(" + json + ", '" + path + "')"; };
    return {
        {"kind", at("$.kind")},
        {"file_name", at("$.file_name")},
        {"file_size", at("$.file_size")},
        {"surface_scan", at("$.surface_scan")},
        {"specific_info", at("$.specific_info")},
        {"entry_point", at("$.entry_point")},
        {"file_offset", at("$.file_offset")},
        {"md5", at("$.hashes.md5")},
        {"sha1", at("$.hashes.sha1")},
        {"sha256", at("$.hashes.sha256")},
        // Named rich_hash in records before format_version 2.
        {"rich_hash", "coalesce(" + at("$.hashes.rich_pe_header_hash") + ", " + at("$.hashes.rich_hash") + ")"},
        {"imphash", at("$.imports.imphash")},
        {"compiler", "(SELECT json_extract(j.value, '$.name') FROM json_each(" + json +
                         ", '$.identification') j WHERE json_extract(j.value, '$.type') = 'compiler' ORDER BY j.key LIMIT 1)"},
        {"signer", at("$.signature.signatures[0].subject")},
        {"verdict", "coalesce(" + at("$.signature.verdict") + ", " + at("$.signature.signatures[0].verdict") + ")"},
        {"format_version", "coalesce(" + at("$.format_version") + ", " + std::to_string(kRecordFormatVersion) + ")"},
    };
}

// For rows copied from another store: the columns again from their record.
std::string derivedUpdateSql() {
    std::string sql = "UPDATE files SET ";
    bool first = true;
    for (const auto& [column, expr] : derivedColumns("record")) {
        sql += std::string(first ? "" : ", ") + column + " = " + expr;
        first = false;
    }
    return sql + " WHERE id = ?1";
}

constexpr const char* kToHistory =
    "INSERT INTO history (file_id, replaced_at, size, mtime_ns, ctime_ns, device, inode, kind, sha256, imphash,"
    " analysed_at, options, tool_version, user_signatures, format_version, record)"
    " SELECT id, ?2, size, mtime_ns, ctime_ns, device, inode, kind, sha256, imphash, analysed_at, options,"
    " tool_version, user_signatures, format_version, record FROM files WHERE id = ?1";

// files' own columns, bound as ?2 onwards (?1: the id to update), and those taken from the
// record (?14) in the same statement.
constexpr const char* kBoundColumns[] = {"path",          "path_bytes",      "size",    "mtime_ns",  "ctime_ns",
                                         "device",        "inode",           "analysed_at", "options", "tool_version",
                                         "user_signatures", "complete",      "record",  "rendering_format", "rendering"};

std::string insertFileSql() {
    std::string columns, values;
    for (std::size_t i = 0; i < std::size(kBoundColumns); ++i) {
        columns += std::string(i ? ", " : "") + kBoundColumns[i];
        values += (i ? ", ?" : "?") + std::to_string(i + 2);
    }
    for (const auto& [column, expr] : derivedColumns("?14")) {
        columns += std::string(", ") + column;
        values += ", " + expr;
    }
    return "INSERT INTO files (" + columns + ") VALUES (" + values + ")";
}

std::string updateFileSql() {
    std::string sql = "UPDATE files SET gone_at = NULL";
    for (std::size_t i = 0; i < std::size(kBoundColumns); ++i)
        sql += std::string(", ") + kBoundColumns[i] + " = ?" + std::to_string(i + 2);
    for (const auto& [column, expr] : derivedColumns("?14")) sql += std::string(", ") + column + " = " + expr;
    return sql + " WHERE id = ?1";
}

std::string removeKeysSql() {
    std::string sql = "SELECT kind, specific_info, compiler, signer, CASE WHEN ?" + std::to_string(kRemovableKeys + 3) +
                      " THEN json_remove(record";
    for (int i = 0; i < kRemovableKeys; ++i) sql += ", ?" + std::to_string(i + 3);
    // What --summary counts beside them (5-11), as the record's own output would give it.
    sql += ") ELSE record END, CASE WHEN ?2 THEN rendering END, verdict, imphash, rich_hash,"
           " (SELECT json_extract(e.value, '$.pdb_path') FROM json_each(record, '$.debug_info.entries') e"
           "  WHERE json_extract(e.value, '$.format') IS NOT NULL ORDER BY e.key LIMIT 1),"
           " (SELECT group_concat(anomaly_id, char(31)) FROM anomalies WHERE file_id = files.id),"
           " (SELECT group_concat(name, char(31)) FROM mitigations WHERE file_id = files.id AND value = '0')"
           " FROM files WHERE id = ?1";
    return sql;
}

// A path no record holds: json_remove leaves the record as it is for it.
constexpr const char* kNoKey = "$.\"\"";

bool onNetworkFileSystem(const std::string& file) {
    std::string dir = file;
    const auto slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    struct statfs fs {};
    if (statfs(dir.c_str(), &fs) != 0) return false;
    // f_type magic numbers from linux/magic.h: NFS, SMB, CIFS, SMB2.
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == 0x6969 || type == 0x517B || type == 0xFF534D42 || type == 0xFE534D42;
}

bool isImageKind(const std::string& kind) { return kind == "exe" || kind == "dll"; }

// Refuses what must not be opened for writing: a file that is not SQLite, or read-only.
void checkWritable(const std::string& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return;  // a new database
    if (!S_ISREG(st.st_mode)) throw StoreError(2, file + ": not a regular file");
    if (st.st_size > 0) {
        char head[16] = {};
        std::ifstream in(file, std::ios::binary);
        in.read(head, sizeof head);
        if (!in || std::memcmp(head, "SQLite format 3", 16) != 0)
            throw StoreError(2, file + ": not an SQLite database; nothing was written");
    }
    struct statvfs vfs {};
    // Root may write to a file without write permission; a database so marked is not ours to change.
    if ((st.st_mode & 0222) == 0 || access(file.c_str(), W_OK) != 0 ||
        (statvfs(file.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)))
        throw StoreError(2, file + ": read-only; nothing was written");
}

// The schema version of an existing database, read without writing to it.
int schemaVersionOf(const std::string& file) {
    sqlite3* db = nullptr;
    std::string error;
    int version = 0, tables = 0, ours = 0;
    const auto single = [&](const char* sql, int& out) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            out = sqlite3_column_int(s, 0);
        else if (error.empty())
            error = sqlite3_errmsg(db);
        sqlite3_finalize(s);
    };
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "cannot be opened";
    } else {
        single("PRAGMA user_version", version);
        single("SELECT count(*) FROM sqlite_master", tables);
        single("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'files'", ours);
    }
    sqlite3_close(db);
    if (!error.empty()) throw StoreError(2, file + ": " + error + "; nothing was written");
    if (version > kSchemaVersion)
        throw StoreError(2, file + ": written by a newer tessaly-cli (store schema " + std::to_string(version) +
                                ", this one knows up to " + std::to_string(kSchemaVersion) + "); nothing was written");
    // Every store this program made has its version set in the transaction that made its tables.
    if (tables > 0 && (version == 0 || ours == 0))
        throw StoreError(2, file + ": an SQLite database, but not a tessaly results store; nothing was written");
    return version;
}

// The application lock: a flock on FILE.lock, which names its holder for the one refused.
int takeLock(const std::string& file) {
    const std::string lockPath = file + ".lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw StoreError(2, lockPath + ": " + std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char holder[256] = {};
        const ssize_t n = pread(fd, holder, sizeof holder - 1, 0);
        close(fd);
        std::string who = n > 0 ? std::string(holder, static_cast<std::size_t>(n)) : "another process";
        while (!who.empty() && who.back() == '\n') who.pop_back();
        throw StoreError(2, file + ": in use by " + who + "; not started");
    }
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string who = "tessaly-cli pid " + std::to_string(getpid()) + " on " + host + " since " + timeText(unixNow()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, who.data(), who.size(), 0) != static_cast<ssize_t>(who.size())) {
        // The lock holds without its note; only the refused run's message is poorer.
    }
    return fd;
}

// Opens file for writing with the schema created or brought up to date. Throws StoreError.
sqlite3* openStore(const std::string& file, int fromVersion) {
    // Without memory statistics SQLite's allocations take no global mutex. Only possible before
    // SQLite starts (the Python module may share it with the sqlite3 module): a failure is fine.
    static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    static_cast<void>(configured);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : "cannot be opened";
        sqlite3_close(db);
        throw StoreError(2, file + ": " + why + "; nothing was written");
    }
    try {
        if (onNetworkFileSystem(file)) {
            std::fprintf(stderr, "tessaly-cli: %s is on a network file system: using a rollback journal, not WAL\n",
                         file.c_str());
            exec(db, "PRAGMA journal_mode = DELETE");
        } else {
            exec(db, "PRAGMA journal_mode = WAL");
        }
        exec(db, "PRAGMA synchronous = FULL");
        if (fromVersion < kSchemaVersion) {
            exec(db, "BEGIN IMMEDIATE");
            if (fromVersion == 0) exec(db, kStoreSchemaSql);
            for (int v = std::max(fromVersion, 1); v < kSchemaVersion; ++v) exec(db, kMigrations[v - 1]);
            exec(db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
            exec(db, "COMMIT");
        }
    } catch (const SqlError& e) {
        sqlite3_close(db);
        throw StoreError(e.code == SQLITE_READONLY ? 2 : 1, file + ": " + e.what());
    }
    return db;
}

}  // namespace

std::string StoreOptionsText(const AnalyseOptions& o) {
    const bool on[] = {o.header,         o.sections,          o.exports,
                       o.identify != AnalyseOptions::Identify::Off,
                       o.userSignatures && o.userSignatures->userdb, o.userSignatures && !o.userSignatures->yara.empty(),
                       o.facts.imports,  o.facts.resources,    o.facts.debugInfo,
                       o.facts.signature, o.facts.hashes,      o.facts.entropy,
                       o.facts.mitigations, o.facts.anomalies, o.facts.similarity, o.facts.resourceEntries};
    static_assert(std::size(on) == std::size(kOptionKeys));
    std::string text;
    for (std::size_t i = 0; i < std::size(kOptionKeys); ++i)
        if (on[i]) text += std::string(text.empty() ? "" : ",") + kOptionKeys[i].token;
    if (o.identify == AnalyseOptions::Identify::Display) text += std::string(text.empty() ? "" : ",") + "display";
    if (o.deep) text += std::string(text.empty() ? "" : ",") + "deep";
    if (o.csvRaw) text += std::string(text.empty() ? "" : ",") + "csv-raw";
    if (o.facts.anomalies && o.facts.readsWholeFile()) text += std::string(text.empty() ? "" : ",") + "anomalies-whole";
    if (o.facts.mitigations && o.facts.signature) text += std::string(text.empty() ? "" : ",") + "mitigations-signature";
    if (o.facts.hashes && !o.facts.digests.empty()) {
        std::string list;
        for (const std::string& d : o.facts.digests) list += (list.empty() ? "" : "+") + d;
        text += std::string(text.empty() ? "" : ",") + "hashes=" + list;
    }
    return text;
}

std::string UserSignaturesKey(const UserSignatureOptions& options) {
    std::vector<std::string> files = options.userdbFiles;
    if (options.yaraRules) files.push_back(*options.yaraRules);
    std::string key;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) throw StoreError(2, f + ": cannot be read");
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
        key += (key.empty() ? "" : ",") + facts::Digest("sha256", ByteView({p, bytes.size()}));
    }
    if (options.yaraRules) key += ";yara-timeout=" + std::to_string(options.yaraTimeoutSeconds);
    return key;
}

struct ResultsStore::Statements {
    explicit Statements(sqlite3* db)
        : insertFile(db, insertFileSql().c_str()), updateFile(db, updateFileSql().c_str()),
          toHistory(db, kToHistory), gone(db, "UPDATE files SET gone_at = ?2 WHERE id = ?1"),
          stored(db, removeKeysSql().c_str()),
          findings(db, "SELECT json_extract(j.value, '$.type'), json_extract(j.value, '$.name')"
                       " FROM files f, json_each(f.record, '$.identification') j WHERE f.id = ?1 ORDER BY j.key"),
          begin(db, "BEGIN IMMEDIATE"), commit(db, "COMMIT") {
        for (const char* table : kChildTables)
            clear.push_back(std::make_unique<Stmt>(db, (std::string("DELETE FROM ") + table + " WHERE file_id = ?1").c_str()));
        for (const auto& e : kExtractions) extract.push_back(std::make_unique<Stmt>(db, e.sql));
    }
    Stmt insertFile, updateFile, toHistory, gone, stored, findings, begin, commit;
    std::vector<std::unique_ptr<Stmt>> clear, extract;
};

ResultsStore::ResultsStore(const std::string& file, StoreSettings settings, std::function<void(Outcome&&)> report,
                           std::function<void()> flush)
    : settings_(std::move(settings)), optionsText_(StoreOptionsText(settings_.analyse)), report_(std::move(report)),
      flush_(std::move(flush)) {
    checkWritable(file);
    // The lock first: a running writer may be creating the schema this would read.
    lockFd_ = takeLock(file);
    int version = 0;
    try {
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && st.st_size > 0) version = schemaVersionOf(file);
    } catch (...) {
        close(lockFd_);
        throw;
    }
    try {
        db_ = openStore(file, version);
        st_ = std::make_unique<Statements>(db_);
        loadIndex();
    } catch (const SqlError& e) {
        st_.reset();
        sqlite3_close(db_);
        close(lockFd_);
        throw StoreError(1, file + ": " + e.what());
    } catch (...) {
        st_.reset();
        sqlite3_close(db_);
        close(lockFd_);
        throw;
    }
    lastCommit_ = unixNow();
    writer_ = std::thread([this] { writerLoop(); });
}

ResultsStore::~ResultsStore() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    st_.reset();
    sqlite3_close(db_);
    if (lockFd_ >= 0) close(lockFd_);
}

void ResultsStore::loadIndex() {
    const std::vector<std::string> asked = splitTokens(optionsText_);
    const char* format = !settings_.output || *settings_.output == Format::Json ? nullptr
                         : *settings_.output == Format::Text                  ? "text"
                                                                             : "csv";
    Stmt q(db_,
           "SELECT id, coalesce(path_bytes, CAST(path AS BLOB)), size, mtime_ns, ctime_ns, inode, options, tool_version,"
           " user_signatures, complete, rendering_format, gone_at IS NOT NULL FROM files");
    while (q.step()) {
        Entry e;
        e.id = q.integer(0);
        e.size = q.integer(2);
        e.mtimeNs = q.integer(3);
        e.ctimeNs = q.integer(4);
        e.inode = q.integer(5);
        e.options = q.text(6);
        e.gone = q.integer(11) != 0;
        const std::vector<std::string> stored = splitTokens(e.options);
        e.reusable = !e.gone && q.integer(9) != 0 && q.text(7) == kVersionText && q.text(8) == settings_.userSignatures &&
                     optionsServe(stored, asked);
        e.exact = e.options == optionsText_;
        e.renderingFits = !format || (e.exact && q.text(10) == format);
        index_.emplace(q.text(1), std::move(e));
    }
}

StoreCapture::Use ResultsStore::check(const std::string& path, StoreCapture& capture) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return StoreCapture::Use::Analysed;
    capture.stamped = true;
    capture.size = st.st_size;
    capture.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    capture.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    capture.device = static_cast<std::int64_t>(st.st_dev);
    capture.inode = static_cast<std::int64_t>(st.st_ino);
    if (settings_.rescan) return StoreCapture::Use::Analysed;
    const auto it = index_.find(path);
    if (it == index_.end()) return StoreCapture::Use::Analysed;
    const Entry& e = it->second;
    if (!e.reusable || e.size != capture.size || e.mtimeNs != capture.mtimeNs || e.ctimeNs != capture.ctimeNs ||
        e.inode != capture.inode)
        return StoreCapture::Use::Analysed;
    // The stored record serves the database; stdout may still need the file read for a text
    // or CSV record made with these very options.
    return e.renderingFits ? StoreCapture::Use::Stored : StoreCapture::Use::OutputOnly;
}

Pipeline::Work ResultsStore::wrap(Pipeline::Work work) {
    return [this, work = std::move(work)](const std::string& path) {
        StoreCapture capture;
        capture.path = path;
        const StoreCapture::Use use = check(path, capture);
        Outcome outcome;
        if (use != StoreCapture::Use::Stored) outcome = work(path);
        std::string json = outcome.store ? std::move(outcome.store->json) : std::string();
        capture.use = use;
        capture.json = std::move(json);
        outcome.store = std::move(capture);
        return outcome;
    };
}

Pipeline::MakeBatchWork ResultsStore::wrap(Pipeline::MakeBatchWork make) {
    if (!make) return make;
    return [this, make = std::move(make)]() -> Pipeline::BatchWork {
        return [this, inner = make()](const std::vector<std::string>& paths) {
            std::vector<StoreCapture> captures(paths.size());
            std::vector<std::string> toRead;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                captures[i].path = paths[i];
                captures[i].use = check(paths[i], captures[i]);
                if (captures[i].use != StoreCapture::Use::Stored) toRead.push_back(paths[i]);
            }
            std::vector<Outcome> read = toRead.empty() ? std::vector<Outcome>() : inner(toRead);
            std::vector<Outcome> outcomes(paths.size());
            std::size_t next = 0;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                if (captures[i].use != StoreCapture::Use::Stored) {
                    outcomes[i] = std::move(read[next++]);
                    if (outcomes[i].store) captures[i].json = std::move(outcomes[i].store->json);
                }
                outcomes[i].store = std::move(captures[i]);
            }
            return outcomes;
        };
    };
}

void ResultsStore::accept(Outcome&& outcome) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return queue_.size() < kQueueLimit; });
    queue_.push_back(std::move(outcome));
    ready_.notify_one();
}

void ResultsStore::walkedTree(const std::string& dir) { walkedTrees_.push_back(dir); }

void ResultsStore::writerLoop() {
    for (;;) {
        std::deque<Outcome> batch;
        {
            std::unique_lock lock(mutex_);
            ready_.wait_for(lock, std::chrono::milliseconds(200), [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty() && closing_) return;
            batch.swap(queue_);
        }
        space_.notify_all();
        for (Outcome& outcome : batch) {
            if (failure_.empty()) {
                try {
                    write(outcome);
                    commitIfDue(false);
                } catch (const SqlError& e) {
                    if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                    inTransaction_ = false;
                    failure_ = e.code == SQLITE_FULL ? std::string("the disk is full") : e.what();
                }
            }
            // After a failure records still go on to the reader (the Python module waits for
            // each), only no longer into the database.
            if (!settings_.output) outcome.output.clear();
            outcome.store.reset();
            report_(std::move(outcome));
        }
        if (failure_.empty()) {
            try {
                commitIfDue(false);
            } catch (const SqlError& e) {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                inTransaction_ = false;
                failure_ = e.code == SQLITE_FULL ? std::string("the disk is full") : e.what();
            }
        }
        if (flush_ && settings_.streamed) flush_();
    }
}

void ResultsStore::commitIfDue(bool force) {
    if (!inTransaction_) return;
    const double now = unixNow();
    if (!force && sinceCommit_ < kBatchRecords && now - lastCommit_ < kBatchSeconds) return;
    st_->commit.run();
    inTransaction_ = false;
    sinceCommit_ = 0;
    lastCommit_ = now;
}

void ResultsStore::beginIfNeeded() {
    if (inTransaction_) return;
    st_->begin.run();
    inTransaction_ = true;
}

void ResultsStore::write(Outcome& outcome) {
    const StoreCapture& capture = *outcome.store;
    const auto it = index_.find(capture.path);
    if (capture.use != StoreCapture::Use::Analysed) {  // check() found it in the index
        it->second.seen = true;
        ++counts_.unchanged;
        if (capture.use == StoreCapture::Use::Stored) fillFromStore(outcome, it->second);
        return;
    }
    // Records taken from the store need no transaction: a run over an unchanged tree writes nothing.
    beginIfNeeded();
    ++sinceCommit_;
    if (outcome.kind == "missing") {
        if (it != index_.end()) {
            it->second.seen = true;
            if (!it->second.gone) markGone(it->second.id);
            it->second.gone = true;
        }
        return;
    }
    std::int64_t id = 0;
    if (it != index_.end()) {
        id = it->second.id;
        it->second.seen = true;
        it->second.gone = false;
    } else if (const auto added = added_.find(capture.path); added != added_.end()) {
        id = added->second;
    }
    const double now = unixNow();
    if (id) {
        st_->toHistory.bind(1, id).bind(2, now).run();
        for (auto& clear : st_->clear) clear->bind(1, id).run();
    }
    Stmt& s = id ? st_->updateFile : st_->insertFile;
    if (id) s.bind(1, id);
    s.bind(2, DisplayPath(capture.path));
    if (IsUtf8(capture.path)) s.bindNull(3);
    else s.bindBlob(3, capture.path);
    if (capture.stamped) {
        s.bind(4, capture.size).bind(5, capture.mtimeNs).bind(6, capture.ctimeNs).bind(7, capture.device).bind(8, capture.inode);
    } else {
        for (int i = 4; i <= 8; ++i) s.bindNull(i);
    }
    s.bind(9, now).bind(10, optionsText_).bind(11, std::string(kVersionText)).bind(12, settings_.userSignatures);
    s.bind(13, std::int64_t{outcome.failed ? 0 : 1}).bindStatic(14, capture.json);
    if (settings_.output && *settings_.output != Format::Json) {
        s.bind(15, std::string(*settings_.output == Format::Text ? "text" : "csv")).bind(16, outcome.output);
    } else {
        s.bindNull(15).bindNull(16);
    }
    s.run();
    if (!id) {
        id = sqlite3_last_insert_rowid(db_);
        added_.emplace(capture.path, id);
    }
    // Only the extractions whose key the record names (a string value may name it too: that
    // costs one statement that finds nothing).
    for (std::size_t i = 0; i < st_->extract.size(); ++i)
        if (capture.json.find(kExtractions[i].key) != std::string::npos)
            st_->extract[i]->bind(1, id).bindStatic(2, capture.json).run();
    ++counts_.analysed;
}

void ResultsStore::fillFromStore(Outcome& outcome, const Entry& entry) {
    const std::vector<std::string> asked = splitTokens(optionsText_);
    const std::vector<std::string> stored = splitTokens(entry.options);
    Stmt& q = st_->stored;
    q.bind(1, entry.id).bind(2, std::int64_t{settings_.output && *settings_.output != Format::Json});
    int p = 3;
    for (const auto& row : kOptionKeys)
        for (const char* key : row.keys) {
            const bool drop = key && hasToken(stored, row.token) && !hasToken(asked, row.token);
            q.bind(p++, std::string(drop ? key : kNoKey));
        }
    const auto anyFacts = [](const std::vector<std::string>& tokens) {
        return std::any_of(std::begin(kFactsTokens), std::end(kFactsTokens), [&](const char* t) { return hasToken(tokens, t); });
    };
    for (const char* key : kFactsRecordKeys) q.bind(p++, std::string(anyFacts(stored) && !anyFacts(asked) ? key : kNoKey));
    q.bind(p, std::int64_t{!entry.exact});
    if (!q.step()) throw SqlError(SQLITE_CORRUPT, "a stored record vanished during the run");
    outcome.kind = q.text(0);
    const bool image = isImageKind(outcome.kind);
    if (image) outcome.signature = q.text(1);
    const std::string compiler = q.text(2);
    const bool signerNull = q.isNull(3);
    const std::string signer = q.text(3);
    if (settings_.output) outcome.output = *settings_.output == Format::Json ? q.text(4) + "\n" : q.text(5);
    if (image) {
        const auto split = [](const std::string& joined) {
            std::vector<std::string> items;
            std::stringstream in(joined);
            for (std::string item; std::getline(in, item, '\x1f');) items.push_back(item);
            return items;
        };
        if (hasToken(asked, "signature") && !q.isNull(6)) outcome.signatureVerdict = q.text(6);
        if (hasToken(asked, "imports")) outcome.imphash = q.text(7);
        if (hasToken(asked, "hashes")) outcome.richHash = q.text(8);
        if (hasToken(asked, "debug-info")) outcome.pdbName = PdbFileName(q.text(9));
        if (hasToken(asked, "anomalies")) outcome.anomalies = split(q.text(10));
        if (hasToken(asked, "mitigations")) outcome.missingMitigations = split(q.text(11));
    }
    q.reset();
    if (image && hasToken(asked, "identify")) {
        outcome.identified = true;
        outcome.compiler = compiler;
        st_->findings.bind(1, entry.id);
        while (st_->findings.step()) {
            const std::string type = st_->findings.text(0);
            if (type == "installer") outcome.installers.push_back(st_->findings.text(1));
            else if (type == "packer") outcome.packers.push_back(st_->findings.text(1));
        }
        st_->findings.reset();
    }
    if (image && hasToken(asked, "signature")) outcome.signer = signerNull ? std::string() : signer;
}

void ResultsStore::markGone(std::int64_t id) {
    st_->gone.bind(1, id).bind(2, unixNow()).run();
    ++counts_.gone;
}

StoreCounts ResultsStore::finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (failure_.empty()) {
        try {
            for (std::string prefix : walkedTrees_) {
                if (prefix.empty() || prefix.back() != '/') prefix += '/';
                for (auto& [path, entry] : index_) {
                    if (entry.seen || entry.gone || path.compare(0, prefix.size(), prefix) != 0) continue;
                    beginIfNeeded();
                    markGone(entry.id);
                    entry.gone = true;
                }
            }
            commitIfDue(true);
        } catch (const SqlError& e) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            inTransaction_ = false;
            failure_ = e.code == SQLITE_FULL ? std::string("the disk is full") : e.what();
        }
    }
    if (!failure_.empty())
        throw StoreError(1, "the results store: " + failure_ + "; the batch in flight was rolled back, what was "
                            "committed before stays");
    return counts_;
}

namespace {

// files' columns but its id, for copying rows between databases.
constexpr const char* kFileColumns =
    "path, path_bytes, size, mtime_ns, ctime_ns, device, inode, kind, file_name, file_size, surface_scan,"
    " specific_info, entry_point, file_offset, md5, sha1, sha256, rich_hash, imphash, compiler, signer, verdict,"
    " analysed_at, options, tool_version, user_signatures, complete, format_version, record, rendering_format,"
    " rendering, gone_at";
constexpr const char* kHistoryColumns =
    "replaced_at, size, mtime_ns, ctime_ns, device, inode, kind, sha256, imphash, analysed_at, options,"
    " tool_version, user_signatures, format_version, record";

}  // namespace

StoreCounts ResultsStore::Merge(const std::string& out, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        struct stat st {};
        if (stat(input.c_str(), &st) != 0 || st.st_size == 0) throw StoreError(2, input + ": no such results store");
        std::ifstream in(input, std::ios::binary);
        char head[16] = {};
        in.read(head, sizeof head);
        if (!in || std::memcmp(head, "SQLite format 3", 16) != 0) throw StoreError(2, input + ": not an SQLite database");
        if (schemaVersionOf(input) != kSchemaVersion)
            throw StoreError(2, input + ": store schema " + std::to_string(schemaVersionOf(input)) + ", not " +
                                    std::to_string(kSchemaVersion) + "; open it with tessaly-cli --db first");
    }
    checkWritable(out);
    const int lockFd = takeLock(out);
    int version = 0;
    try {
        struct stat st {};
        if (stat(out.c_str(), &st) == 0 && st.st_size > 0) version = schemaVersionOf(out);
    } catch (...) {
        close(lockFd);
        throw;
    }
    sqlite3* db = nullptr;
    StoreCounts counts;
    try {
        db = openStore(out, version);
        std::unordered_map<std::string, std::int64_t> index;  // main's ids by path
        const double now = unixNow();
        for (const std::string& input : inputs) {
            Stmt attach(db, "ATTACH DATABASE ?1 AS src");
            attach.bind(1, input).run();
            {
                index.clear();
                Stmt q(db, "SELECT coalesce(path_bytes, CAST(path AS BLOB)), id FROM main.files");
                while (q.step()) index[q.text(0)] = q.integer(1);
                Stmt times(db, "SELECT analysed_at FROM main.files WHERE id = ?1");
                Stmt src(db, "SELECT coalesce(path_bytes, CAST(path AS BLOB)), id, analysed_at FROM src.files");
                Stmt insert(db, (std::string("INSERT INTO main.files (") + kFileColumns + ") SELECT " + kFileColumns +
                                 " FROM src.files WHERE id = ?1").c_str());
                Stmt update(db, (std::string("UPDATE main.files SET (") + kFileColumns + ") = (SELECT " + kFileColumns +
                                 " FROM src.files WHERE id = ?2) WHERE id = ?1").c_str());
                Stmt loser(db, "INSERT INTO main.history (file_id, replaced_at, size, mtime_ns, ctime_ns, device, inode, kind,"
                               " sha256, imphash, analysed_at, options, tool_version, user_signatures, format_version, record)"
                               " SELECT ?1, ?3, size, mtime_ns, ctime_ns, device, inode, kind, sha256, imphash, analysed_at,"
                               " options, tool_version, user_signatures, format_version, record FROM src.files s WHERE id = ?2"
                               " AND NOT EXISTS (SELECT 1 FROM main.history m WHERE m.file_id = ?1"
                               " AND m.analysed_at = s.analysed_at AND m.record = s.record)");
                // An analysis already in main (merged before) is not copied again.
                Stmt history(db, (std::string("INSERT INTO main.history (file_id, ") + kHistoryColumns + ") SELECT ?1, " +
                                  kHistoryColumns + " FROM src.history h WHERE h.file_id = ?2 AND NOT EXISTS"
                                  " (SELECT 1 FROM main.history m WHERE m.file_id = ?1 AND m.analysed_at = h.analysed_at"
                                  " AND m.record = h.record)").c_str());
                Stmt toHistory(db, kToHistory);
                Stmt derived(db, derivedUpdateSql().c_str());
                Stmt record(db, "SELECT record FROM main.files WHERE id = ?1");
                std::vector<std::unique_ptr<Stmt>> clear, extract;
                for (const char* table : kChildTables)
                    clear.push_back(std::make_unique<Stmt>(db, (std::string("DELETE FROM main.") + table + " WHERE file_id = ?1").c_str()));
                for (const auto& e : kExtractions) extract.push_back(std::make_unique<Stmt>(db, e.sql));
                exec(db, "BEGIN IMMEDIATE");
                while (src.step()) {
                    const std::string key = src.text(0);
                    const std::int64_t srcId = src.integer(1);
                    const double analysedAt = src.real(2);
                    std::int64_t id = 0;
                    const auto found = index.find(key);
                    bool refresh = true;
                    if (found == index.end()) {
                        insert.bind(1, srcId).run();
                        id = sqlite3_last_insert_rowid(db);
                        index[key] = id;
                        ++counts.analysed;
                    } else {
                        id = found->second;
                        times.bind(1, id);
                        double ours = 0;
                        if (times.step()) ours = times.real(0);
                        times.reset();
                        if (analysedAt == ours) {
                            refresh = false;  // the very analysis main holds
                            ++counts.unchanged;
                        } else if (analysedAt > ours) {
                            toHistory.bind(1, id).bind(2, now).run();
                            for (auto& c : clear) c->bind(1, id).run();
                            update.bind(1, id).bind(2, srcId).run();
                            ++counts.analysed;
                        } else {
                            loser.bind(1, id).bind(2, srcId).bind(3, now).run();
                            refresh = false;
                            ++counts.unchanged;
                        }
                    }
                    history.bind(1, id).bind(2, srcId).run();
                    if (refresh) {
                        derived.bind(1, id).run();
                        record.bind(1, id);
                        const std::string json = record.step() ? record.text(0) : std::string();
                        record.reset();
                        for (auto& e : extract) e->bind(1, id).bindStatic(2, json).run();
                    }
                }
                exec(db, "COMMIT");
            }
            exec(db, "DETACH DATABASE src");
        }
    } catch (const SqlError& e) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        close(lockFd);
        throw StoreError(1, out + ": " + (e.code == SQLITE_FULL ? std::string("the disk is full") : e.what()) +
                                "; the merge of the database in flight was rolled back");
    } catch (...) {
        sqlite3_close(db);
        close(lockFd);
        throw;
    }
    sqlite3_close(db);
    close(lockFd);
    return counts;
}

}  // namespace tessaly::cli
