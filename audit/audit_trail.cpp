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

std::vector<std::string> monthFiles(const std::string& Folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(Folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() == 11 && name.substr(7) == ".log" && name[4] == '-')
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The last whole line of Bytes, and where the whole lines end.
std::string_view lastWholeLine(std::string_view Bytes, std::size_t& WholeEnd) {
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

std::string monthOf(std::chrono::system_clock::time_point Time) {
    return utcTimeText(Time).substr(0, 7);
}

std::string trailField(std::string_view Line, std::string_view Key) {
    const std::string marker = "\"" + std::string(Key) + "\":";
    const std::size_t at = Line.find(marker);
    if (at == std::string_view::npos)
        return {};
    std::size_t from = at + marker.size();
    if (from < Line.size() && Line[from] == '"') {
        const std::size_t close = Line.find('"', from + 1);
        return close == std::string_view::npos
                   ? std::string()
                   : std::string(Line.substr(from + 1, close - from - 1));
    }
    std::size_t to = from;
    while (to < Line.size() && Line[to] >= '0' && Line[to] <= '9')
        ++to;
    return std::string(Line.substr(from, to - from));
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
    if (known && end > 0 && static_cast<std::uint64_t>(info.st_size) == end)
        return true;
    const std::string own = month + ".log";
    const auto names = monthFiles(folder);
    last = Digest{};
    lastEvent.clear();
    number = 0;
    end = 0;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (*name > own)
            continue;
        std::string bytes;
        if (!readFileBytes(folder + "/" + *name, bytes, Reason))
            return false;
        std::size_t wholeEnd = 0;
        const std::string_view line = lastWholeLine(bytes, wholeEnd);
        if (*name == own) {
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
    if (!appendAt(descriptor, end, line + "\n", Reason))
        return false;
    end += line.size() + 1;
    ++number;
    last = sha256(line);
    lastEvent = Event;
    return true;
}

bool AuditTrail::write(const std::string& Event, const JsonMembers& Members,
                       std::chrono::system_clock::time_point Now) {
    std::string reason;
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
    if (gapLines == 0)
        gapFrom = utcTimeText(Now);
    ++gapLines;
    lastProblem = reason;
    return false;
}

bool AuditTrail::seal(std::uint64_t Epoch, const Digest& Key,
                      std::chrono::system_clock::time_point Now) {
    // A seal over a trail that is behind would seal less than it claims: the gap comes first.
    if (gapLines > 0)
        return write("seal-missed", {{"epoch", jsonNumber(static_cast<std::int64_t>(Epoch))}}, Now);
    const std::string time = utcTimeText(Now);
    std::string reason;
    const bool written = writeLine(
        "seal",
        [&] {
            const Digest mac = hmacSha256(Key, sealMessage(Epoch, number, last, time));
            return JsonMembers{{"epoch", jsonNumber(static_cast<std::int64_t>(Epoch))},
                               {"sealed", jsonNumber(static_cast<std::int64_t>(number))},
                               {"at", jsonString(time)},
                               {"mac", jsonString(toHex(mac))}};
        },
        Now, reason);
    if (!written) {
        gapFrom = time;
        ++gapLines;
        lastProblem = reason;
        return false;
    }
    if (fdatasync(descriptor) != 0) {
        lastProblem = systemReasonText(errno);
        return false;
    }
    return true;
}
