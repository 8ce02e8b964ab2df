#include "lot_store.h"

#include "system_reason.h"
#include "user_folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// synchronous=FULL: a commit is on disk, log synced, before the capture is shown, so that a
// power cut loses nothing that was on the screen.
constexpr const char* Pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                                "PRAGMA busy_timeout=5000; PRAGMA foreign_keys=ON";

// A closed lot is read-only, and no lot or capture is ever deleted: the triggers hold that
// whoever writes, including a second copy of the program.
constexpr const char* Schema = R"(
CREATE TABLE IF NOT EXISTS lots(
    id INTEGER PRIMARY KEY,
    state TEXT NOT NULL CHECK(state IN ('open', 'closed')),
    product TEXT NOT NULL, mode INTEGER NOT NULL, nominal TEXT NOT NULL, unit TEXT NOT NULL,
    tare_method INTEGER NOT NULL, fixed_tare TEXT NOT NULL, tare_samples INTEGER NOT NULL,
    lot_size INTEGER NOT NULL, plan INTEGER NOT NULL, lower_tolerance TEXT NOT NULL,
    upper_tolerance TEXT NOT NULL, tolerance_kind INTEGER NOT NULL,
    subgroup_size INTEGER NOT NULL, user TEXT NOT NULL, host TEXT NOT NULL,
    opened INTEGER NOT NULL, closed INTEGER, verdict TEXT NOT NULL DEFAULT '',
    reasons TEXT NOT NULL DEFAULT '');
CREATE UNIQUE INDEX IF NOT EXISTS one_open_lot ON lots(state) WHERE state = 'open';
CREATE TABLE IF NOT EXISTS captures(
    lot INTEGER NOT NULL REFERENCES lots(id), kind INTEGER NOT NULL, number INTEGER NOT NULL,
    time INTEGER NOT NULL, raw BLOB NOT NULL, gross TEXT NOT NULL, tare TEXT NOT NULL,
    net TEXT NOT NULL, void_reason TEXT, void_time INTEGER,
    PRIMARY KEY(lot, kind, number)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS pending_verdicts(
    lot INTEGER PRIMARY KEY REFERENCES lots(id), payload TEXT NOT NULL);
CREATE TRIGGER IF NOT EXISTS closed_lot_stays BEFORE UPDATE ON lots WHEN OLD.state = 'closed'
BEGIN SELECT RAISE(ABORT, '批次已结束，只能查看'); END;
CREATE TRIGGER IF NOT EXISTS lot_stays BEFORE DELETE ON lots
BEGIN SELECT RAISE(ABORT, '批次不可删除'); END;
CREATE TRIGGER IF NOT EXISTS capture_into_open_lot BEFORE INSERT ON captures
WHEN (SELECT state FROM lots WHERE id = NEW.lot) IS NOT 'open'
BEGIN SELECT RAISE(ABORT, '批次不存在或已结束'); END;
CREATE TRIGGER IF NOT EXISTS capture_of_open_lot BEFORE UPDATE ON captures
WHEN (SELECT state FROM lots WHERE id = OLD.lot) IS NOT 'open'
BEGIN SELECT RAISE(ABORT, '批次已结束，只能查看'); END;
CREATE TRIGGER IF NOT EXISTS capture_stays BEFORE DELETE ON captures
BEGIN SELECT RAISE(ABORT, '记录不可删除'); END;
)";

// Whole milliseconds since the clock's epoch; duration_cast drops any finer part.
std::int64_t millisecondsOf(std::chrono::system_clock::time_point Time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count();
}

// Inverse of millisecondsOf. A NULL column reads as 0 from sqlite3_column_int64, so it becomes the
// clock's epoch.
std::chrono::system_clock::time_point timeOf(std::int64_t Milliseconds) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(Milliseconds));
}

// Reads the column as bytes rather than as C text, so zero bytes inside raw readings survive. A
// NULL column or an empty value gives a null pointer, and so an empty string.
std::string columnText(sqlite3_stmt* Statement, int Column) {
    const auto* text = sqlite3_column_blob(Statement, Column);
    const int size = sqlite3_column_bytes(Statement, Column);
    return text ? std::string(static_cast<const char*>(text), static_cast<std::size_t>(size))
                : std::string();
}

// Stored text that does not parse becomes zero instead of failing the whole read.
DecimalQuantity columnQuantity(sqlite3_stmt* Statement, int Column) {
    return DecimalQuantity::parse(columnText(Statement, Column)).value_or(DecimalQuantity());
}

// One prepared statement, finalized when it goes out of scope.
class Statement {
public:
    // When preparing fails, statement stays null; operator bool reports that, and callers check it
    // before binding.
    Statement(sqlite3* Db, const char* Sql) {
        sqlite3_prepare_v2(Db, Sql, -1, &statement, nullptr);
    }
    // One the store keeps prepared: reset and cleared for its next use instead.
    explicit Statement(sqlite3_stmt* Kept) : statement(Kept), kept(true) {}
    // Resetting ends the kept insert's run and releases what it holds. Clearing drops the last
    // capture's values, so the next addCapture starts fresh. A one-off statement is finalized
    // instead.
    ~Statement() {
        if (kept) {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        } else {
            sqlite3_finalize(statement);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return statement != nullptr; }
    sqlite3_stmt* get() const { return statement; }

    void bind(int At, std::int64_t Value) { sqlite3_bind_int64(statement, At, Value); }
    // SQLITE_TRANSIENT makes SQLite copy the bytes. Callers pass temporaries such as
    // Settings.nominal.text(), which die before step runs.
    void bind(int At, const std::string& Value) {
        sqlite3_bind_text(statement, At, Value.data(), static_cast<int>(Value.size()),
                          SQLITE_TRANSIENT);
    }
    // Bound as a BLOB, so the raw column keeps the received bytes whatever their encoding.
    void bindBlob(int At, const std::string& Value) {
        sqlite3_bind_blob(statement, At, Value.data(), static_cast<int>(Value.size()),
                          SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(statement); }

private:
    sqlite3_stmt* statement = nullptr;
    bool kept = false;
};

// The whole statement run: true when it finished without error.
bool runToEnd(Statement& S) {
    // Any rows are stepped past and dropped. Only SQLITE_DONE counts as success, so an error from
    // a later step, such as a trigger's abort, is not missed.
    int code;
    while ((code = S.step()) == SQLITE_ROW) {
    }
    return code == SQLITE_DONE;
}

} // namespace

// Stops at the first failure, with Why set and an empty path returned: no state folder, folders
// not made, a non-folder in the way, or permissions that cannot be narrowed.
std::string LotStore::defaultPath(std::string& Why) {
    const StateFolder state = stateFolder();
    const std::string& folder = state.Path;
    if (folder.empty()) {
        Why = state.Problem;
        return {};
    }
    if (!makePrivateFolders(folder, Why)) {
        Why = "无法创建文件夹 " + folder + "：" + Why;
        return {};
    }
    // The folder may have been made by an older version, or by hand, open to others.
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        Why = folder + " 不是文件夹";
        return {};
    }
    // chmod runs only when group or other bits are set. For example, 0755 & 0077 is 0055, so the
    // folder becomes 0700; a folder already at 0700 is left alone.
    if ((info.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        Why = "无法设置文件夹 " + folder + " 的权限：" + systemReasonText(errno);
        return {};
    }
    return folder + "/lots.db";
}

// Checks the file with a plain open before SQLite touches it, then opens, configures and verifies
// the database. Any failure returns nullptr, with Why naming the path.
std::unique_ptr<LotStore> LotStore::open(const std::string& Path, std::string& Why) {
    // SQLite gives its log and shared-memory files the database's own permissions. Made here,
    // the file cannot be a link or a FIFO someone left in its place.
    const int fd =
        ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        Why = "无法打开 " + Path + "：" + systemReasonText(errno);
        return nullptr;
    }
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // An existing file open to group or others is narrowed to 0600 here, before SQLite first opens
    // it.
    if (regular && (info.st_mode & 0077) != 0)
        fchmod(fd, 0600);
    ::close(fd);
    if (!regular) {
        Why = Path + " 不是普通文件";
        return nullptr;
    }
    std::unique_ptr<LotStore> store(new LotStore);
    // No SQLITE_OPEN_CREATE is needed because the file was made above. NOMUTEX drops SQLite's
    // per-connection locking, so a store must not be shared between threads. The schema runs on
    // every open and changes nothing once its tables, index and triggers exist.
    if (sqlite3_open_v2(Path.c_str(), &store->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(store->db, Pragmas, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(store->db, Schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // The partly built store is destroyed on this return, which closes the handle after
        // problem() has read its message.
        Why = "无法打开 " + Path + "：" + store->problem();
        return nullptr;
    }
    // One statement is one transaction: the number is taken and the row written together.
    if (sqlite3_prepare_v3(store->db,
                           "INSERT INTO captures(lot, kind, number, time, raw, gross, tare, net) "
                           "SELECT ?1, ?2, coalesce(max(number), 0) + 1, ?3, ?4, ?5, ?6, ?7 "
                           "FROM captures WHERE lot = ?1 AND kind = ?2 RETURNING number",
                           -1, SQLITE_PREPARE_PERSISTENT, &store->insertCapture,
                           nullptr) != SQLITE_OK) {
        Why = "无法打开 " + Path + "：" + store->problem();
        return nullptr;
    }
    // A database that is not in WAL mode could not keep its promise on a power cut.
    Statement mode(store->db, "PRAGMA journal_mode");
    if (!mode || mode.step() != SQLITE_ROW || columnText(mode.get(), 0) != "wal") {
        Why = "无法打开 " + Path + "：" + store->problem();
        return nullptr;
    }
    return store;
}

// Both calls accept a null pointer, so a store that failed partway through open is also torn down
// here.
LotStore::~LotStore() {
    sqlite3_finalize(insertCapture);
    sqlite3_close_v2(db);
}

// Adds the operating system's reason in full-width brackets when there is one. For a failed write,
// that is SQLite's message followed by the text for its errno.
std::string LotStore::problem() const {
    std::string text = sqlite3_errmsg(db);
    int system = sqlite3_system_errno(db);
    // SQLite reports a full disk found while growing its log without the errno behind it.
    if (system == 0 && sqlite3_errcode(db) == SQLITE_FULL)
        system = ENOSPC;
    if (system != 0)
        text += "（" + systemReasonText(system) + "）";
    return text;
}

// The one_open_lot unique index admits only one row whose state is 'open', so a second open lot
// fails with SQLITE_CONSTRAINT_UNIQUE and gets its own message. Enums are stored as their integer
// values and cast back in lot(), so reordering an enumerator changes what stored lots mean. Bind
// indexes follow the column list in order.
std::optional<std::int64_t> LotStore::openLot(const LotSettings& Settings, const std::string& User,
                                              const std::string& Host,
                                              std::chrono::system_clock::time_point Opened,
                                              std::string& Why) {
    Statement insert(db, "INSERT INTO lots(state, product, mode, nominal, unit, tare_method, "
                         "fixed_tare, tare_samples, lot_size, plan, lower_tolerance, "
                         "upper_tolerance, tolerance_kind, subgroup_size, user, host, opened) "
                         "VALUES('open', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) {
        Why = problem();
        return std::nullopt;
    }
    insert.bind(1, Settings.product);
    insert.bind(2, static_cast<std::int64_t>(Settings.mode));
    insert.bind(3, Settings.nominal.text());
    insert.bind(4, std::string(massUnitText(Settings.unit)));
    insert.bind(5, static_cast<std::int64_t>(Settings.tareMethod));
    insert.bind(6, Settings.fixedTare.text());
    insert.bind(7, static_cast<std::int64_t>(Settings.tareSamples));
    insert.bind(8, static_cast<std::int64_t>(Settings.lotSize));
    insert.bind(9, static_cast<std::int64_t>(Settings.plan));
    insert.bind(10, Settings.lowerTolerance.text());
    insert.bind(11, Settings.upperTolerance.text());
    insert.bind(12, static_cast<std::int64_t>(Settings.toleranceKind));
    insert.bind(13, static_cast<std::int64_t>(Settings.subgroupSize));
    insert.bind(14, User);
    insert.bind(15, Host);
    insert.bind(16, millisecondsOf(Opened));
    if (insert.step() != SQLITE_DONE) {
        Why = sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_UNIQUE ? "另有一个批次尚未结束"
                                                                       : problem();
        return std::nullopt;
    }
    // id is an INTEGER PRIMARY KEY, so the rowid that SQLite reports is the lot's id.
    return sqlite3_last_insert_rowid(db);
}

std::optional<std::int64_t> LotStore::openLotId(std::string& Why) {
    // The unique index allows at most one row here. When there is no row, the result is empty and
    // Why is left untouched. Only a failed step sets Why, which is how callers tell no open lot
    // from an error.
    Statement find(db, "SELECT id FROM lots WHERE state = 'open'");
    if (!find) {
        Why = problem();
        return std::nullopt;
    }
    const int code = find.step();
    if (code == SQLITE_ROW)
        return sqlite3_column_int64(find.get(), 0);
    if (code != SQLITE_DONE)
        Why = problem();
    return std::nullopt;
}

// Numbering is per lot and kind. The first capture of a kind gets coalesce(NULL, 0) + 1 = 1. After
// numbers 1 to 3, even with 2 void, the next is 4. The insert trigger refuses a lot that is
// unknown or not open.
bool LotStore::addCapture(std::int64_t LotId, LotCapture& Capture, std::string& Why) {
    Statement insert(insertCapture);
    insert.bind(1, LotId);
    insert.bind(2, static_cast<std::int64_t>(Capture.kind));
    insert.bind(3, millisecondsOf(Capture.time));
    insert.bindBlob(4, Capture.raw);
    insert.bind(5, Capture.gross.text());
    insert.bind(6, Capture.tare.text());
    insert.bind(7, Capture.net.text());
    // RETURNING yields the row on the first step; an error such as the trigger's refusal comes
    // here, before any row.
    if (insert.step() != SQLITE_ROW) {
        Why = problem();
        return false;
    }
    // Read now, because the column's value does not outlast the next step.
    const auto number = static_cast<std::uint64_t>(sqlite3_column_int64(insert.get(), 0));
    // The row is committed only once the statement has run to its end.
    if (!runToEnd(insert)) {
        Why = problem();
        return false;
    }
    // Capture is changed only after the commit, so on failure the caller's number and voided flag
    // stay as they were.
    Capture.number = number;
    Capture.voided = false;
    return true;
}

bool LotStore::voidCapture(std::int64_t LotId, CaptureKind Kind, std::uint64_t Number,
                           const std::string& Reason, std::chrono::system_clock::time_point When,
                           std::string& Why) {
    // A reason made only of spaces, tabs or line breaks counts as empty, as does an empty string.
    if (Reason.find_first_not_of(" \t\r\n") == std::string::npos) {
        Why = "请填写作废原因";
        return false;
    }
    // void_reason IS NULL keeps an earlier void and its reason from being overwritten. The update
    // trigger makes the step fail for a closed lot.
    Statement update(db, "UPDATE captures SET void_reason = ?, void_time = ? WHERE lot = ? AND "
                         "kind = ? AND number = ? AND void_reason IS NULL");
    if (!update) {
        Why = problem();
        return false;
    }
    update.bind(1, Reason);
    update.bind(2, millisecondsOf(When));
    update.bind(3, LotId);
    update.bind(4, static_cast<std::int64_t>(Kind));
    update.bind(5, static_cast<std::int64_t>(Number));
    if (!runToEnd(update)) {
        Why = problem();
        return false;
    }
    // No error and no row changed means the number does not exist for this lot and kind, or the
    // capture was already void; both cases get the same message.
    if (sqlite3_changes(db) != 1) {
        Why = "没有第 " + std::to_string(Number) + " 件，或已作废";
        return false;
    }
    return true;
}

bool LotStore::closeLot(std::int64_t LotId, const std::string& Verdict, const std::string& Reasons,
                        std::chrono::system_clock::time_point When, const std::string& Payload,
                        std::string& Why) {
    // BEGIN IMMEDIATE takes the write lock before anything runs, waiting up to busy_timeout. The
    // close and the pending payload are then committed together or not at all.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Why = problem();
        return false;
    }
    // Every failure after BEGIN goes through here, so no transaction is left open when false is
    // returned.
    const auto fail = [this, &Why](std::string Reason) {
        Why = std::move(Reason);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    {
        // Because the WHERE requires state = 'open', a closed lot matches no row. The
        // closed_lot_stays trigger therefore never fires here, and the change count tells that
        // case apart.
        Statement close(db, "UPDATE lots SET state = 'closed', closed = ?, verdict = ?, "
                            "reasons = ? WHERE id = ? AND state = 'open'");
        if (!close)
            return fail(problem());
        close.bind(1, millisecondsOf(When));
        close.bind(2, Verdict);
        close.bind(3, Reasons);
        close.bind(4, LotId);
        if (!runToEnd(close))
            return fail(problem());
        if (sqlite3_changes(db) != 1)
            return fail("批次 " + std::to_string(LotId) + " 不存在或已结束");
    }
    // An empty payload closes the lot without queuing anything for the broker.
    if (!Payload.empty()) {
        // lot is the table's key, so at most one payload is kept per lot, and a new one replaces
        // any already there.
        Statement keep(db, "INSERT OR REPLACE INTO pending_verdicts(lot, payload) VALUES(?, ?)");
        if (!keep)
            return fail(problem());
        keep.bind(1, LotId);
        keep.bind(2, Payload);
        if (!runToEnd(keep))
            return fail(problem());
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(problem());
    return true;
}

// Column indexes in the reads below follow the SELECT list in order. closed is NULL for an open
// lot, so closedAt reads as the clock's epoch. An unknown unit text falls back to grams.
std::optional<LotRecord> LotStore::lot(std::int64_t LotId, std::string& Why) {
    Statement find(db, "SELECT state, product, mode, nominal, unit, tare_method, fixed_tare, "
                       "tare_samples, lot_size, plan, lower_tolerance, upper_tolerance, "
                       "tolerance_kind, subgroup_size, user, host, opened, closed, verdict, "
                       "reasons FROM lots WHERE id = ?");
    if (!find) {
        Why = problem();
        return std::nullopt;
    }
    find.bind(1, LotId);
    const int code = find.step();
    if (code != SQLITE_ROW) {
        Why = code == SQLITE_DONE ? "批次 " + std::to_string(LotId) + " 不存在" : problem();
        return std::nullopt;
    }
    sqlite3_stmt* row = find.get();
    LotRecord record;
    record.id = LotId;
    record.closed = columnText(row, 0) == "closed";
    LotSettings& settings = record.settings;
    settings.product = columnText(row, 1);
    settings.mode = static_cast<LotMode>(sqlite3_column_int(row, 2));
    settings.nominal = columnQuantity(row, 3);
    settings.unit = massUnitFrom(columnText(row, 4)).value_or(MassUnit::g);
    settings.tareMethod = static_cast<TareMethod>(sqlite3_column_int(row, 5));
    settings.fixedTare = columnQuantity(row, 6);
    settings.tareSamples = sqlite3_column_int(row, 7);
    settings.lotSize = static_cast<std::uint64_t>(sqlite3_column_int64(row, 8));
    settings.plan = static_cast<PlanKind>(sqlite3_column_int(row, 9));
    settings.lowerTolerance = columnQuantity(row, 10);
    settings.upperTolerance = columnQuantity(row, 11);
    settings.toleranceKind = static_cast<ToleranceKind>(sqlite3_column_int(row, 12));
    settings.subgroupSize = sqlite3_column_int(row, 13);
    record.user = columnText(row, 14);
    record.host = columnText(row, 15);
    record.opened = timeOf(sqlite3_column_int64(row, 16));
    record.closedAt = timeOf(sqlite3_column_int64(row, 17));
    record.verdict = columnText(row, 18);
    record.reasons = columnText(row, 19);
    return record;
}

// Voided captures are included. voided comes from whether void_reason is NULL, and voidTime is the
// epoch for captures that are not void.
std::optional<std::vector<LotCapture>> LotStore::captures(std::int64_t LotId, std::string& Why) {
    Statement find(db, "SELECT kind, number, time, raw, gross, tare, net, void_reason, void_time "
                       "FROM captures WHERE lot = ? ORDER BY kind, number");
    if (!find) {
        Why = problem();
        return std::nullopt;
    }
    find.bind(1, LotId);
    std::vector<LotCapture> found;
    int code;
    while ((code = find.step()) == SQLITE_ROW) {
        sqlite3_stmt* row = find.get();
        LotCapture& capture = found.emplace_back();
        capture.kind = static_cast<CaptureKind>(sqlite3_column_int(row, 0));
        capture.number = static_cast<std::uint64_t>(sqlite3_column_int64(row, 1));
        capture.time = timeOf(sqlite3_column_int64(row, 2));
        capture.raw = columnText(row, 3);
        capture.gross = columnQuantity(row, 4);
        capture.tare = columnQuantity(row, 5);
        capture.net = columnQuantity(row, 6);
        capture.voided = sqlite3_column_type(row, 7) != SQLITE_NULL;
        capture.voidReason = columnText(row, 7);
        capture.voidTime = timeOf(sqlite3_column_int64(row, 8));
    }
    if (code != SQLITE_DONE) {
        Why = problem();
        return std::nullopt;
    }
    return found;
}

std::optional<std::vector<LotListEntry>> LotStore::history(std::string& Why) {
    // Ordered by id, highest first, with no limit, so every stored lot is listed.
    Statement find(db, "SELECT id, product, opened, state, verdict FROM lots ORDER BY id DESC");
    if (!find) {
        Why = problem();
        return std::nullopt;
    }
    std::vector<LotListEntry> found;
    int code;
    while ((code = find.step()) == SQLITE_ROW) {
        sqlite3_stmt* row = find.get();
        found.push_back({sqlite3_column_int64(row, 0), columnText(row, 1),
                         timeOf(sqlite3_column_int64(row, 2)), columnText(row, 3) == "closed",
                         columnText(row, 4)});
    }
    if (code != SQLITE_DONE) {
        Why = problem();
        return std::nullopt;
    }
    return found;
}

std::optional<std::vector<PendingVerdict>> LotStore::pendingVerdicts(std::string& Why) {
    // Lots closed with a payload and not yet acknowledged, lowest lot id first.
    Statement find(db, "SELECT lot, payload FROM pending_verdicts ORDER BY lot");
    if (!find) {
        Why = problem();
        return std::nullopt;
    }
    std::vector<PendingVerdict> found;
    int code;
    while ((code = find.step()) == SQLITE_ROW)
        found.push_back({sqlite3_column_int64(find.get(), 0), columnText(find.get(), 1)});
    if (code != SQLITE_DONE) {
        Why = problem();
        return std::nullopt;
    }
    return found;
}

bool LotStore::verdictSent(std::int64_t LotId, std::string& Why) {
    // No trigger guards pending_verdicts, so this delete is allowed. An id with no pending row
    // still succeeds, with nothing removed.
    Statement remove(db, "DELETE FROM pending_verdicts WHERE lot = ?");
    if (!remove) {
        Why = problem();
        return false;
    }
    remove.bind(1, LotId);
    if (!runToEnd(remove)) {
        Why = problem();
        return false;
    }
    return true;
}
