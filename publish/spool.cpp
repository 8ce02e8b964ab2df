#include "spool.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// The highest seq ever held is kept in `numbering` by every transaction that may delete the
// highest row, so numbering never goes back even when the spool empties. AUTOINCREMENT would
// keep it too, but at the cost of a second page written by every insert.
constexpr const char* Schema =
    "CREATE TABLE IF NOT EXISTS readings(seq INTEGER PRIMARY KEY, payload BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS numbering(id INTEGER PRIMARY KEY CHECK (id = 1), highest INTEGER "
    "NOT NULL)";
// An earlier version's table numbered with AUTOINCREMENT: its highest seq goes into `numbering`
// and the table aside, to be emptied into the current one by the publisher's thread.
constexpr const char* Upgrade =
    "CREATE TABLE IF NOT EXISTS numbering(id INTEGER PRIMARY KEY CHECK (id = 1), highest INTEGER "
    "NOT NULL);"
    "INSERT INTO numbering(id, highest) SELECT 1, seq FROM sqlite_sequence WHERE name = "
    "'readings' ON CONFLICT(id) DO UPDATE SET highest = max(highest, excluded.highest);"
    "ALTER TABLE readings RENAME TO earlier_readings";
constexpr const char* Mark =
    "INSERT INTO numbering(id, highest) VALUES(1, ?) ON CONFLICT(id) DO UPDATE SET highest = "
    "max(highest, excluded.highest)";
// The folder's lock lets no other process near the spool: SQLite may as well hold the database
// locked for the process and keep the log's index in memory, sparing every transaction its file
// locks (six fcntl calls an insert). Connections of this process still share it.
constexpr const char* ExclusiveVfs = "unix-excl";
// Few enough rows that an insert waiting for the step waits well under a millisecond.
constexpr int EarlierStep = 64;

// A kill loses nothing a commit wrote: the log is in the kernel's hands. Only a power cut can
// lose what was committed since the last sync(), which the publisher's thread runs once a second.
// A new spool gets 1 KiB pages: every insert copies, checksums and writes a whole page or two
// into the log for a reading of a tenth of that, and with the caches cold, as they are at 50
// readings a second, those bytes are much of what an insert costs. A spool made earlier keeps its
// page size, which only a VACUUM outside WAL could change.
constexpr const char* Pragmas = "PRAGMA page_size=1024; PRAGMA journal_mode=WAL; "
                                "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0; "
                                "PRAGMA busy_timeout=5000";
// The inserting thread never waits for the disk, not even when it starts the log afresh after a
// checkpoint: the other thread's sync() makes the log last before any of it reaches the database,
// so the database itself is never at risk, and the log's newest second at most.
constexpr const char* InserterPragmas = "PRAGMA synchronous=OFF";

struct Finalizer {
    sqlite3_stmt* statement;
    ~Finalizer() { sqlite3_reset(statement); }
};

} // namespace

std::unique_ptr<Spool> Spool::open(const std::string& path, std::string& why) {
    // Memory statistics take a process-wide mutex for every allocation an insert makes, and
    // nothing reads them. SQLite refuses the setting, harmlessly, once it is in use.
    static std::once_flag noMemoryStatistics;
    std::call_once(noMemoryStatistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    // SQLite gives its log and shared-memory files the database's own permissions.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = "无法打开 " + path + "：" + std::strerror(errno);
        return nullptr;
    }
    fchmod(fd, 0600);
    ::close(fd);
    std::unique_ptr<Spool> spool(new Spool);
    spool->path_ = path;
    if (!spool->prepare(why))
        return nullptr;
    return spool;
}

bool Spool::prepare(std::string& why) {
    for (sqlite3** db : {&writer_, &reader_}) {
        if (sqlite3_open_v2(path_.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            ExclusiveVfs) != SQLITE_OK ||
            sqlite3_exec(*db, Pragmas, nullptr, nullptr, nullptr) != SQLITE_OK) {
            why = problemOf(*db);
            return false;
        }
        // A close must not wait for a checkpoint of the whole log: the log, synced, is enough.
        sqlite3_db_config(*db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_wal_hook(
            *db,
            [](void* spool, sqlite3*, const char*, int count) {
                auto* self = static_cast<Spool*>(spool);
                self->logFrames_.store(count);
                ++self->commits_;
                return SQLITE_OK;
            },
            this);
    }
    if (!upgradeSchema()) {
        why = problemOf(reader_);
        return false;
    }
    highestSeq_ = highestKept();
    highestWritten_ = highestSeq_;
    // Counting a large spool takes a while; until countKept() has, the span of its numbers stands
    // in for the count, which is exact unless readings were dropped in between.
    const char* spanOf = earlierKept_ ? "SELECT min(seq), max(seq) FROM (SELECT seq FROM readings "
                                        "UNION ALL SELECT seq FROM earlier_readings)"
                                      : "SELECT min(seq), max(seq) FROM readings";
    sqlite3_stmt* span = statement(spanOf, reader_);
    if (span && sqlite3_step(span) == SQLITE_ROW && sqlite3_column_type(span, 0) != SQLITE_NULL)
        estimatedRows_ = static_cast<std::uint64_t>(sqlite3_column_int64(span, 1) -
                                                    sqlite3_column_int64(span, 0) + 1);
    sqlite3_finalize(span);
    rows_ = estimatedRows_;
    insert_ = statement("INSERT INTO readings(seq, payload) VALUES(?, ?)", writer_);
    insertIgnored_ =
        statement("INSERT OR IGNORE INTO readings(seq, payload) VALUES(?, ?)", reader_);
    after_ =
        statement("SELECT seq, payload FROM readings WHERE seq > ? ORDER BY seq LIMIT ?", reader_);
    removeThrough_ =
        statement("DELETE FROM readings WHERE seq <= ? RETURNING seq, length(payload)", reader_);
    oldest_ = statement("DELETE FROM readings WHERE seq IN (SELECT seq FROM readings ORDER BY seq "
                        "LIMIT ?) RETURNING seq, length(payload)",
                        reader_);
    mark_ = statement(Mark, reader_);
    if (!insert_ || !insertIgnored_ || !after_ || !removeThrough_ || !oldest_ || !mark_) {
        why = problemOf(reader_);
        return false;
    }
    return true;
}

bool Spool::upgradeSchema() {
    if (sqlite3_exec(reader_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt* numbered = statement("SELECT 1 FROM sqlite_master WHERE name = 'readings' AND "
                                       "sql LIKE '%AUTOINCREMENT%'",
                                       reader_);
    const bool autoincremented = numbered && sqlite3_step(numbered) == SQLITE_ROW;
    sqlite3_finalize(numbered);
    sqlite3_stmt* earlier =
        statement("SELECT 1 FROM sqlite_master WHERE name = 'earlier_readings'", reader_);
    if (earlier && sqlite3_step(earlier) == SQLITE_ROW)
        earlierKept_ = true;
    sqlite3_finalize(earlier);
    if ((autoincremented &&
         sqlite3_exec(reader_, Upgrade, nullptr, nullptr, nullptr) != SQLITE_OK) ||
        sqlite3_exec(reader_, Schema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(reader_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(reader_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    earlierKept_ = earlierKept_ || autoincremented;
    return true;
}

std::uint64_t Spool::highestKept() {
    std::uint64_t highest = 0;
    std::string query = "SELECT (SELECT highest FROM numbering WHERE id = 1), (SELECT max(seq) "
                        "FROM readings)";
    if (earlierKept_)
        query += ", (SELECT max(seq) FROM earlier_readings)";
    sqlite3_stmt* found = statement(query.c_str(), reader_);
    if (found && sqlite3_step(found) == SQLITE_ROW)
        for (int column = 0; column < sqlite3_column_count(found); ++column)
            highest =
                std::max(highest, static_cast<std::uint64_t>(sqlite3_column_int64(found, column)));
    sqlite3_finalize(found);
    return highest;
}

Spool::~Spool() {
    for (sqlite3_stmt* s : {insert_, insertIgnored_, after_, removeThrough_, oldest_, mark_})
        sqlite3_finalize(s);
    sqlite3_close(writer_);
    sqlite3_close(reader_);
}

sqlite3_stmt* Spool::statement(const char* sql, sqlite3* db) {
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(prepared);
        return nullptr;
    }
    return prepared;
}

std::string Spool::problemOf(sqlite3* db) const {
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    std::string text = "无法使用 " + path_ + "：" + (db ? sqlite3_errmsg(db) : "out of memory");
    if (const int error = db ? sqlite3_system_errno(db) : 0; error != 0 && code != SQLITE_OK)
        text += "（" + std::string(std::strerror(error)) + "）";
    return text;
}

bool Spool::insert(std::uint64_t seq, std::string_view payload, std::string& why) {
    std::lock_guard guard(writeLock_);
    Finalizer reset{insert_};
    sqlite3_bind_int64(insert_, 1, static_cast<sqlite3_int64>(seq));
    sqlite3_bind_blob(insert_, 2, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) {
        why = problemOf(writer_);
        full_ = isFull(writer_);
        // A failed statement in autocommit mode rolls back by itself; this makes sure.
        if (!sqlite3_get_autocommit(writer_))
            sqlite3_exec(writer_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    ++rows_;
    highestWritten_ = std::max(highestWritten_, seq);
    bytes_ += payload.size();
    return true;
}

void Spool::countKept() {
    // Readings above the highest seq at opening count themselves as they are inserted.
    sqlite3_stmt* count = statement(
        earlierKept_
            ? "SELECT count(*), total(length(payload)) FROM (SELECT seq, payload FROM "
              "readings UNION ALL SELECT seq, payload FROM earlier_readings) WHERE seq <= ?"
            : "SELECT count(*), total(length(payload)) FROM readings WHERE seq <= ?",
        reader_);
    if (!count)
        return;
    sqlite3_bind_int64(count, 1, static_cast<sqlite3_int64>(highestSeq_));
    if (sqlite3_step(count) == SQLITE_ROW) {
        const auto exact = static_cast<std::uint64_t>(sqlite3_column_int64(count, 0));
        if (exact >= estimatedRows_)
            rows_ += exact - estimatedRows_;
        else
            rows_ -= estimatedRows_ - exact;
        bytes_ += static_cast<std::uint64_t>(sqlite3_column_double(count, 1));
    }
    sqlite3_finalize(count);
}

bool Spool::insertAll(const std::vector<SpooledReading>& readings, std::string& why,
                      std::uint64_t usedSeq) {
    std::lock_guard guard(writeLock_);
    if (sqlite3_exec(reader_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        why = problemOf(reader_);
        return false;
    }
    std::uint64_t added = 0;
    std::uint64_t addedBytes = 0;
    for (const auto& reading : readings) {
        Finalizer reset{insertIgnored_};
        sqlite3_bind_int64(insertIgnored_, 1, static_cast<sqlite3_int64>(reading.seq));
        sqlite3_bind_blob(insertIgnored_, 2, reading.payload.data(),
                          static_cast<int>(reading.payload.size()), SQLITE_STATIC);
        if (sqlite3_step(insertIgnored_) != SQLITE_DONE) {
            why = problemOf(reader_);
            full_ = isFull(reader_);
            sqlite3_exec(reader_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        if (sqlite3_changes(reader_) > 0) {
            highestWritten_ = std::max(highestWritten_, reading.seq);
            ++added;
            addedBytes += reading.payload.size();
        }
    }
    if (usedSeq > 0) {
        Finalizer reset{mark_};
        sqlite3_bind_int64(mark_, 1, static_cast<sqlite3_int64>(usedSeq));
        if (sqlite3_step(mark_) != SQLITE_DONE) {
            why = problemOf(reader_);
            sqlite3_exec(reader_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    if (sqlite3_exec(reader_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        why = problemOf(reader_);
        full_ = isFull(reader_);
        sqlite3_exec(reader_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    highestWritten_ = std::max(highestWritten_, usedSeq);
    rows_ += added;
    bytes_ += addedBytes;
    return true;
}

std::vector<SpooledReading> Spool::after(std::uint64_t seq, std::size_t limit) {
    std::vector<SpooledReading> found;
    Finalizer reset{after_};
    sqlite3_bind_int64(after_, 1, static_cast<sqlite3_int64>(seq));
    sqlite3_bind_int64(after_, 2, static_cast<sqlite3_int64>(limit));
    while (sqlite3_step(after_) == SQLITE_ROW) {
        SpooledReading reading;
        reading.seq = static_cast<std::uint64_t>(sqlite3_column_int64(after_, 0));
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(after_, 1));
        reading.payload.assign(bytes ? bytes : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(after_, 1)));
        found.push_back(std::move(reading));
    }
    return found;
}

// Deletes and, should the highest row be among those deleted, keeps its seq in `numbering`, in
// the same transaction. A row above those deleted keeps the numbering by itself: a mark written
// for every batch acknowledged would cost the log a page each time.
bool Spool::execute(sqlite3_stmt* step) {
    std::lock_guard guard(writeLock_);
    Finalizer reset{step};
    if (sqlite3_exec(reader_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    std::uint64_t removed = 0;
    std::uint64_t removedBytes = 0;
    sqlite3_int64 highestRemoved = 0;
    int rc;
    while ((rc = sqlite3_step(step)) == SQLITE_ROW) {
        ++removed;
        highestRemoved = std::max(highestRemoved, sqlite3_column_int64(step, 0));
        removedBytes += static_cast<std::uint64_t>(sqlite3_column_int64(step, 1));
    }
    Finalizer resetMark{mark_};
    sqlite3_bind_int64(mark_, 1, highestRemoved);
    if (rc != SQLITE_DONE ||
        (removed > 0 && highestRemoved >= static_cast<sqlite3_int64>(highestWritten_) &&
         sqlite3_step(mark_) != SQLITE_DONE) ||
        sqlite3_exec(reader_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(reader_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    rows_ -= std::min<std::uint64_t>(removed, rows_);
    bytes_ -= std::min<std::uint64_t>(removedBytes, bytes_);
    lastRemoved_ = removed;
    return true;
}

bool Spool::takeInEarlierReadings(std::size_t steps) {
    bool done = !earlierKept_;
    for (; !done && steps > 0; --steps)
        if (!moveEarlierStep(done))
            return false;
    return done;
}

bool Spool::moveEarlierStep(bool& done) {
    std::lock_guard guard(writeLock_);
    if (sqlite3_exec(reader_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt* bound = statement("SELECT max(seq) FROM (SELECT seq FROM earlier_readings ORDER "
                                    "BY seq LIMIT ?)",
                                    reader_);
    const bool found = bound && sqlite3_bind_int(bound, 1, EarlierStep) == SQLITE_OK &&
                       sqlite3_step(bound) == SQLITE_ROW;
    const bool empty = found && sqlite3_column_type(bound, 0) == SQLITE_NULL;
    const std::string through =
        found && !empty ? std::to_string(sqlite3_column_int64(bound, 0)) : "";
    sqlite3_finalize(bound);
    const std::string move =
        empty ? "DROP TABLE earlier_readings"
              : "INSERT OR IGNORE INTO readings(seq, payload) SELECT seq, payload FROM "
                "earlier_readings WHERE seq <= " +
                    through + "; DELETE FROM earlier_readings WHERE seq <= " + through;
    if (!found || sqlite3_exec(reader_, move.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(reader_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(reader_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (empty)
        earlierKept_ = false;
    done = empty;
    return true;
}

bool Spool::removeThrough(std::uint64_t seq) {
    sqlite3_bind_int64(removeThrough_, 1, static_cast<sqlite3_int64>(seq));
    return execute(removeThrough_);
}

std::uint64_t Spool::removeOldest(std::uint64_t count) {
    sqlite3_bind_int64(oldest_, 1, static_cast<sqlite3_int64>(count));
    return execute(oldest_) ? lastRemoved_ : 0;
}

bool Spool::sync() {
    // Commits made while this sync runs wait for the next one. A log left on a disk that filled
    // is cut back even with nothing committed since: the spool cannot commit until it is.
    const std::uint64_t commits = commits_;
    if (commits == syncedCommits_ && !(logFrames_ > 0 && spaceIsLow()))
        return true;
    if (!syncCommitted())
        return false;
    syncedCommits_ = commits;
    return true;
}

bool Spool::syncCommitted() {
    const int frames = logFrames_;
    const bool low = spaceIsLow();
    if (frames < CheckpointFrames && !(low && frames > 0))
        return syncLog();
    int logFrames = 0;
    if (sqlite3_wal_checkpoint_v2(reader_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                                  nullptr) != SQLITE_OK)
        return false;
    // The log starts afresh only when a transaction begins with all of it copied; inserts that
    // never pause add frames while each pass copies, so a pass that copied all it saw is no sign
    // the log will restart, and the log would grow without end. Past a bound the inserting
    // thread waits for the few frames written since the first pass. A drained spool has its log
    // cut back too: the room an outage took goes back to the disk.
    if (logFrames < LogFramesBound && !low && rows_ != 0)
        return true;
    std::lock_guard guard(writeLock_);
    if (sqlite3_wal_checkpoint_v2(reader_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) !=
        SQLITE_OK)
        return false;
    logFrames_ = 0;
    return true;
}

bool Spool::spaceIsLow() const {
    struct statvfs info {};
    return statvfs(path_.c_str(), &info) == 0 &&
           static_cast<unsigned long long>(info.f_bavail) * info.f_frsize < LowSpace;
}

bool Spool::isFull(sqlite3* db) const {
    const int error = sqlite3_system_errno(db);
    return sqlite3_errcode(db) == SQLITE_FULL || error == ENOSPC || error == EDQUOT ||
           error == EFBIG;
}

bool Spool::syncLog() {
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(reader_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK ||
        !log || !log->pMethods)
        return false;
    return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}
