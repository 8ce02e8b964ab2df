/*
 * Appends hash-chained JSON lines to monthly trail files and seals them epoch by epoch. Each write
 * opens the month's file, takes its lock and calls catchUp. That rereads where the trail ends on
 * disk, since another copy of the program may have appended, and cuts off a half-written last
 * line. Only then is the new line built on the last hash and number, and written at the known end.
 * A line that fails is counted into a pending gap entry, written before the next line that
 * succeeds. Seals are lines carrying an HMAC over the rest of the line, keyed from the epoch key
 * source.
 */
#include "audit_trail.h"

#include "chain_text.h"
#include "file_bytes.h"
#include "file_lock.h"
#include "user_folders.h"
#include "who_where.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The last whole line of Bytes, and where the whole lines end.
std::string_view lastWholeLine(std::string_view Bytes, std::size_t& WholeEnd) {
    // Example: "a\nb\nc" gives "b" with WholeEnd 4, and "a\n" gives "a" with WholeEnd 2. With no
    // LF at all the result is empty and nothing is whole.
    const std::size_t lastLf = Bytes.rfind('\n');
    if (lastLf == std::string_view::npos) {
        WholeEnd = 0;
        return {};
    }
    WholeEnd = lastLf + 1;
    const std::size_t before = lastLf == 0 ? std::string_view::npos : Bytes.rfind('\n', lastLf - 1);
    const std::size_t from = before == std::string_view::npos ? 0 : before + 1;
    return Bytes.substr(from, lastLf - from);
}

} // namespace

std::vector<std::string> trailMonthFiles(const std::string& Folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(Folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Only the name's length, its ".log" ending and the dash at index 4 are checked, which
            // is the yyyy-mm.log shape. Sorting such names orders them by month.
            if (name.size() == 11 && name.substr(7) == ".log" && name[4] == '-')
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string monthOf(std::chrono::system_clock::time_point Time) {
    // The first seven characters of the UTC time text, the month that names the file.
    return utcTimeText(Time).substr(0, 7);
}

std::string trailField(std::string_view Line, std::string_view Key) {
    // The first "Key": found anywhere in the line is taken. A quoted value comes back with its
    // escapes as written. An unquoted value is the run of digits after the colon, so a non-numeric
    // or unterminated value gives an empty string.
    const std::string marker = "\"" + std::string(Key) + "\":";
    const std::size_t at = Line.find(marker);
    if (at == std::string_view::npos)
        return {};
    std::size_t from = at + marker.size();
    if (from < Line.size() && Line[from] == '"') {
        // As written by jsonString: a quote inside is escaped, as is a backslash.
        for (std::size_t at = from + 1; at < Line.size(); ++at) {
            if (Line[at] == '\\')
                ++at;
            else if (Line[at] == '"')
                return std::string(Line.substr(from + 1, at - from - 1));
        }
        return {};
    }
    std::size_t to = from;
    while (to < Line.size() && Line[to] >= '0' && Line[to] <= '9')
        ++to;
    return std::string(Line.substr(from, to - from));
}

namespace {
constexpr std::string_view MacMember = ",\"mac\":\"";
}

std::optional<std::pair<std::string, Digest>> trailSealParts(std::string_view Line) {
    // The line must end exactly in the MAC member: ,"mac":" then 64 hex digits and "}. Dropping
    // that member and closing the brace again gives back the body that writeSeal put under the
    // MAC.
    const std::size_t at = Line.rfind(MacMember);
    if (at == std::string_view::npos || Line.size() != at + MacMember.size() + 64 + 2 ||
        Line.substr(Line.size() - 2) != "\"}")
        return std::nullopt;
    const auto mac = digestFromHex(Line.substr(at + MacMember.size(), 64));
    if (!mac)
        return std::nullopt;
    return std::make_pair(std::string(Line.substr(0, at)) + "}", *mac);
}

Digest trailSealMac(const Digest& Key, std::string_view Body) {
    // The label and "|" come before the body, so anyone checking a seal must hash the same prefix
    // to get the same MAC.
    return hmacSha256(Key, "weighdisplay-trail-seal 2|" + std::string(Body));
}

void AuditTrail::sealWith(const EpochClock& Clock, EpochKeySource Keys) {
    clock = Clock;
    keys = std::move(Keys);
}

AuditTrail::AuditTrail(std::string Folder) : folder(std::move(Folder)) {}

AuditTrail::~AuditTrail() {
    if (descriptor >= 0)
        close(descriptor);
}

std::string AuditTrail::lastEventOnDisk(std::chrono::system_clock::time_point Now) {
    std::string ignored;
    if (!openMonth(monthOf(Now), ignored))
        return lastEvent;
    const FileLock lock(descriptor);
    catchUp(ignored);
    return lastEvent;
}

bool AuditTrail::openMonth(const std::string& Month, std::string& Reason) {
    // A reopen happens only on the first call or a new month. end and known are reset so that the
    // next catchUp reads the new file.
    if (descriptor >= 0 && Month == month)
        return true;
    if (folder.empty() || folder[0] != '/') {
        Reason = "no state folder";
        return false;
    }
    if (!makePrivateFolders(folder, Reason))
        return false;
    const int fd = openRegularFile(folder + "/" + Month + ".log", 0600, Reason);
    if (fd < 0)
        return false;
    if (descriptor >= 0)
        close(descriptor);
    descriptor = fd;
    month = Month;
    end = 0;
    known = false;
    return true;
}

// Under the lock: where the trail ends now, as another copy of the program may have written since.
// The hash carries on from the newest whole line on disk, this month's or an earlier month's; an
// unfinished last line of this month, a write cut off, is dropped.
bool AuditTrail::catchUp(std::string& Reason) {
    struct stat info {};
    if (fstat(descriptor, &info) != 0) {
        Reason = systemReasonText(errno);
        return false;
    }
    // A file whose size is still the end this object last wrote or found needs no reread. An empty
    // file is always rescanned, because its hash and number come from an earlier month.
    if (known && end > 0 && static_cast<std::uint64_t>(info.st_size) == end)
        return true;
    const std::string own = month + ".log";
    const auto names = trailMonthFiles(folder);
    last = Digest{};
    lastEvent.clear();
    number = 0;
    end = 0;
    // Months are read newest first, skipping any after the open one, and the first with a whole
    // line supplies the hash, event and time. Only the open month's own file sets number and end,
    // so numbering restarts at 1 each month while the hash chain carries on across months.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (*name > own)
            continue;
        std::string bytes;
        if (!readFileBytes(folder + "/" + *name, bytes, Reason))
            return false;
        std::size_t wholeEnd = 0;
        const std::string_view line = lastWholeLine(bytes, wholeEnd);
        if (*name == own) {
            // A trailing partial line in the open month is truncated off the file itself, so the
            // next append starts on a fresh line.
            if (wholeEnd != bytes.size() &&
                ftruncate(descriptor, static_cast<off_t>(wholeEnd)) != 0) {
                Reason = systemReasonText(errno);
                return false;
            }
            end = wholeEnd;
            number = std::strtoull(trailField(line, "n").c_str(), nullptr, 10);
        }
        if (!line.empty()) {
            last = sha256(line);
            lastEvent = trailField(line, "event");
            // A time that does not parse reads as 0.
            lastTime = parseUtcTime(trailField(line, "time")).value_or(0);
            break;
        }
    }
    known = true;
    return true;
}

bool AuditTrail::writeLine(const std::string& Event, const std::function<JsonMembers()>& Members,
                           std::chrono::system_clock::time_point Now, std::string& Reason) {
    if (!openMonth(monthOf(Now), Reason))
        return false;
    const FileLock lock(descriptor);
    if (!catchUp(Reason))
        return false;
    // An entry whose epoch is later than that of the last entry first seals that earlier epoch.
    // Neither a seal being written nor a trail already ending in a seal sets this off.
    if (clock && !lastEvent.empty() && lastEvent != "seal" && Event != "seal") {
        const auto before = clock->epochOf(lastTime);
        if (before && *before < clock->epochOf(std::chrono::system_clock::to_time_t(Now)))
            if (!writeSeal(*before, Now, Reason))
                return false;
    }
    // User and host are looked up once per process and then reused by every line.
    static const std::string user = systemUser();
    static const std::string host = hostName();
    JsonMembers members = {{"prev", jsonString(toHex(last))},
                           {"n", jsonNumber(static_cast<std::int64_t>(number + 1))},
                           {"time", jsonString(utcTimeText(Now))},
                           {"user", jsonString(user)},
                           {"host", jsonString(host)},
                           {"event", jsonString(Event)}};
    const JsonMembers extra = Members();
    members.insert(members.end(), extra.begin(), extra.end());
    const std::string line = jsonObject(members);
    // The line goes in at the known end, and end, number, hash, event and time advance only after
    // it succeeds. A failed write therefore leaves them describing the file.
    if (!appendAt(descriptor, end, line + "\n", Reason))
        return false;
    end += line.size() + 1;
    ++number;
    last = sha256(line);
    lastEvent = Event;
    lastTime = std::chrono::system_clock::to_time_t(Now);
    return true;
}

bool AuditTrail::write(const std::string& Event, const JsonMembers& Members,
                       std::chrono::system_clock::time_point Now) {
    std::string reason;
    // The pending gap goes in first; if it fails, the event is not tried and only adds to the gap.
    // Example: two failures give gapLines 2 and gapFrom the first one's time. The next call writes
    // a gap with missing 2, then the event.
    if (gapLines > 0 &&
        writeLine(
            "gap",
            [&] {
                return JsonMembers{{"from", jsonString(gapFrom)},
                                   {"missing", jsonNumber(static_cast<std::int64_t>(gapLines))},
                                   {"reason", jsonString(lastProblem)}};
            },
            Now, reason))
        gapLines = 0;
    if (gapLines == 0 && writeLine(
                             Event, [&] { return Members; }, Now, reason)) {
        lastProblem.clear();
        return true;
    }
    // gapFrom is the time of the first missing line only; later failures just raise the count.
    if (gapLines == 0)
        gapFrom = utcTimeText(Now);
    ++gapLines;
    lastProblem = reason;
    return false;
}

bool AuditTrail::seal(std::optional<std::uint64_t> Ending,
                      std::chrono::system_clock::time_point Now) {
    // Without an epoch clock nothing is ever sealed, and that counts as success.
    if (!clock)
        return true;
    std::string reason;
    // A seal over a trail that is behind would seal less than it claims: the gap comes first.
    if (gapLines > 0)
        return write("seal-missed", {}, Now);
    if (!openMonth(monthOf(Now), reason)) {
        lastProblem = reason;
        return false;
    }
    bool written = false;
    {
        const FileLock lock(descriptor);
        if (catchUp(reason)) {
            // The epoch sealed is the last entry's when that entry is not a seal, and otherwise
            // Ending. With no Ending and nothing unsealed, no line is written. An epoch that
            // cannot be worked out becomes 0.
            std::optional<std::uint64_t> epoch = Ending;
            if (!lastEvent.empty() && lastEvent != "seal")
                epoch = clock->epochOf(lastTime).value_or(0);
            written = !epoch || writeSeal(*epoch, Now, reason);
        }
    }
    // A seal that could not be written counts as a missing line, so a gap entry precedes the next
    // line.
    if (!written) {
        gapFrom = utcTimeText(Now);
        ++gapLines;
        lastProblem = reason;
        return false;
    }
    // The seal is reported as made only once its bytes have reached the disk.
    if (fdatasync(descriptor) != 0) {
        lastProblem = systemReasonText(errno);
        return false;
    }
    return true;
}

bool AuditTrail::writeSeal(std::uint64_t Epoch, std::chrono::system_clock::time_point Now,
                           std::string& Reason) {
    const std::int64_t now = std::chrono::system_clock::to_time_t(Now);
    auto key = keys(Epoch);
    if (!key) {
        Reason = "no key to seal epoch " + std::to_string(Epoch) + " with";
        return false;
    }
    // through is the last entry's time (now, when the last line is already a seal), kept inside
    // the key's epoch and not after now. Example: for an epoch from 1000 to 2000, a last entry at
    // 1500 and now 2300, through is 1500. After a seal it would be 1999.
    const std::int64_t through =
        std::clamp(lastEvent == "seal" ? now : lastTime, clock->startOf(key->first),
                   std::min(now, clock->endOf(key->first) - 1));
    static const std::string user = systemUser();
    static const std::string host = hostName();
    // sealed holds the number of the line before the seal. epoch is the one the key source
    // returned along with the key.
    const std::string body = jsonObject(
        {{"prev", jsonString(toHex(last))},
         {"n", jsonNumber(static_cast<std::int64_t>(number + 1))},
         {"time", jsonString(utcTimeText(Now))},
         {"user", jsonString(user)},
         {"host", jsonString(host)},
         {"event", jsonString("seal")},
         {"epoch", jsonNumber(static_cast<std::int64_t>(key->first))},
         {"sealed", jsonNumber(static_cast<std::int64_t>(number))},
         {"through", jsonString(utcTimeText(std::chrono::system_clock::from_time_t(through)))}});
    // The MAC becomes the last member by replacing the body's closing brace, which trailSealParts
    // undoes when checking.
    const std::string line = body.substr(0, body.size() - 1) + std::string(MacMember) +
                             toHex(trailSealMac(key->second, body)) + "\"}";
    // The key bytes held here are wiped once the MAC is made, whether or not the write then
    // succeeds.
    wipe(key->second);
    if (!appendAt(descriptor, end, line + "\n", Reason))
        return false;
    end += line.size() + 1;
    ++number;
    last = sha256(line);
    lastEvent = "seal";
    lastTime = now;
    return true;
}
