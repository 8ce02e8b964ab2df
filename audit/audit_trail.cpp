#include "audit_trail.h"

#include "chain_text.h"
#include "file_bytes.h"
#include "state_folder.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <pwd.h>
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

std::string systemUser() {
    if (const passwd* user = getpwuid(geteuid()); user && user->pw_name)
        return user->pw_name;
    return "uid" + std::to_string(geteuid());
}

std::string hostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "unknown";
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
    openMonth(monthOf(Now), ignored);
    return lastEvent;
}

// Takes up the month's file, carrying the hash on from the newest line on disk (this month's, or
// the month before's). An unfinished last line, a write cut off, is dropped.
bool AuditTrail::openMonth(const std::string& Month, std::string& Reason) {
    if (descriptor >= 0 && Month == month)
        return true;
    if (folder.empty() || folder[0] != '/') {
        Reason = "no state folder";
        return false;
    }
    if (!makeStateFolder(folder, Reason))
        return false;
    const auto names = monthFiles(folder);
    std::string newest;
    for (const auto& name : names)
        if (name <= Month + ".log")
            newest = name;
    Digest previous{};
    std::string previousEvent;
    std::uint64_t previousNumber = 0;
    if (!newest.empty()) {
        std::string bytes;
        if (!readFileBytes(folder + "/" + newest, bytes, Reason))
            return false;
        std::size_t wholeEnd = 0;
        const std::string_view line = lastWholeLine(bytes, wholeEnd);
        if (!line.empty()) {
            previous = sha256(line);
            previousEvent = trailField(line, "event");
            previousNumber = std::strtoull(trailField(line, "n").c_str(), nullptr, 10);
        }
    }
    const std::string path = folder + "/" + Month + ".log";
    const int fd = openLockedFile(path, 0600, Reason);
    if (fd < 0)
        return false;
    std::string bytes;
    if (!readFileBytes(path, bytes, Reason)) {
        close(fd);
        return false;
    }
    std::size_t wholeEnd = 0;
    lastWholeLine(bytes, wholeEnd);
    if (wholeEnd != bytes.size() && ftruncate(fd, static_cast<off_t>(wholeEnd)) != 0) {
        Reason = reasonOf(errno);
        close(fd);
        return false;
    }
    if (descriptor >= 0)
        close(descriptor);
    descriptor = fd;
    month = Month;
    end = wholeEnd;
    last = previous;
    lastEvent = previousEvent;
    number = newest == Month + ".log" ? previousNumber : 0;
    return true;
}

bool AuditTrail::writeLine(const std::string& Event, const JsonMembers& Members,
                           std::chrono::system_clock::time_point Now, std::string& Reason) {
    if (!openMonth(monthOf(Now), Reason))
        return false;
    static const std::string user = systemUser();
    static const std::string host = hostName();
    JsonMembers members = {{"prev", jsonString(toHex(last))},
                           {"n", jsonNumber(static_cast<std::int64_t>(number + 1))},
                           {"time", jsonString(utcTimeText(Now))},
                           {"user", jsonString(user)},
                           {"host", jsonString(host)},
                           {"event", jsonString(Event)}};
    members.insert(members.end(), Members.begin(), Members.end());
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
    if (gapLines > 0 && writeLine("gap",
                                  {{"from", jsonString(gapFrom)},
                                   {"missing", jsonNumber(static_cast<std::int64_t>(gapLines))},
                                   {"reason", jsonString(lastProblem)}},
                                  Now, reason))
        gapLines = 0;
    if (gapLines == 0 && writeLine(Event, Members, Now, reason)) {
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
    std::string reason;
    if (gapLines > 0 || !openMonth(monthOf(Now), reason)) {
        // A seal over a trail that is behind would seal less than it claims: the gap comes first.
        return write("seal-missed", {{"epoch", jsonNumber(static_cast<std::int64_t>(Epoch))}}, Now);
    }
    const std::string time = utcTimeText(Now);
    const Digest mac = hmacSha256(Key, sealMessage(Epoch, number, last, time));
    if (!writeLine("seal",
                   {{"epoch", jsonNumber(static_cast<std::int64_t>(Epoch))},
                    {"sealed", jsonNumber(static_cast<std::int64_t>(number))},
                    {"at", jsonString(time)},
                    {"mac", jsonString(toHex(mac))}},
                   Now, reason)) {
        if (gapLines == 0)
            gapFrom = time;
        ++gapLines;
        lastProblem = reason;
        return false;
    }
    if (fdatasync(descriptor) != 0) {
        lastProblem = reasonOf(errno);
        return false;
    }
    return true;
}
