#include "device_watch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Folders = std::map<std::string, std::set<std::string>>; // folder -> names of interest

// No IN_MODIFY or IN_ACCESS: every read and write on an open tty raises those, and the thread
// would wake for each of the balance's bytes.
constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t nameGone = IN_DELETE | IN_MOVED_FROM;
// IN_ATTRIB: udev gives a new node its group and mode after making it; opening may only work then.
constexpr std::uint32_t nameCame = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;
constexpr std::uint32_t folderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// A link to a link: followed this deep, far enough for by-id and by-path names.
constexpr int maxLinkDepth = 8;
// Folders may come and go while the watches are set; a few rounds settle on what stands, and a
// path that keeps changing has events coming anyway.
constexpr int maxArmRounds = 4;

std::string normal(const std::string& Path) {
    std::string p = std::filesystem::path(Path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p.empty() ? "." : p;
}

std::string parentOf(const std::string& Path) {
    const auto slash = Path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

std::string nameOf(const std::string& Path) {
    const auto slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

bool isFolder(const std::string& Path) {
    struct stat st {};
    return stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders to watch for Path: the nearest existing one on its way and, when Path is a
// symbolic link, the same for its target.
void planFor(const std::string& Path, int Depth, Folders& Plan) {
    std::string folder = parentOf(Path);
    std::string name = nameOf(Path);
    bool direct = true;
    while (!isFolder(folder)) {
        if (folder == "/" || folder == ".")
            return;
        name = nameOf(folder);
        folder = parentOf(folder);
        direct = false;
    }
    Plan[folder].insert(name);
    struct stat st {};
    if (!direct || Depth >= maxLinkDepth || lstat(Path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return;
    char target[PATH_MAX];
    const ssize_t n = readlink(Path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
        return;
    std::string next(target, static_cast<std::size_t>(n));
    if (next.front() != '/')
        next = folder + "/" + next;
    planFor(normal(next), Depth + 1, Plan);
}

std::int64_t ticks(Clock::time_point At) {
    return At.time_since_epoch().count();
}

} // namespace

struct DeviceWatch::Impl {
    std::string path;
    Handler onChange;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stop{false};
    // When the next Recheck is due, in steady-clock ticks; 0 for none.
    std::atomic<std::int64_t> recheckAt{0};
    std::thread thread;

    // The watch thread's own.
    std::map<int, std::set<std::string>> watches; // descriptor -> names of interest
    bool present = false;

    ~Impl() {
        for (const int fd : {inotifyFd, wakeFd})
            if (fd >= 0)
                close(fd);
    }

    void run();
    void arm();
    void readEvents();
    int pollTimeoutMs() const;
    void report(Change What) const;
};

void DeviceWatch::Impl::report(Change What) const {
    try {
        onChange(What);
    } catch (...) {
        // The handler's failure is its own; the watch goes on.
    }
}

void DeviceWatch::Impl::arm() {
    if (inotifyFd < 0)
        return;
    Folders plan;
    planFor(path, 0, plan);
    for (int round = 0; round < maxArmRounds; ++round) {
        std::map<int, std::set<std::string>> next;
        for (const auto& [folder, names] : plan) {
            // A folder that cannot be watched (gone meanwhile, no watches left, no permission)
            // is left to the next look and to the rechecks.
            const int wd = inotify_add_watch(inotifyFd, folder.c_str(), watchMask);
            if (wd >= 0)
                next[wd].insert(names.begin(), names.end());
        }
        for (const auto& kept : watches)
            if (next.count(kept.first) == 0)
                inotify_rm_watch(inotifyFd, kept.first);
        watches.swap(next);
        // A folder made or removed between the look and its watch raised no event for us: only
        // a second look that agrees with the first says the watches stand where they must.
        Folders again;
        planFor(path, 0, again);
        if (again == plan)
            return;
        plan = std::move(again);
    }
}

// The folders are armed again after every event that concerns the path, and the path looked at
// afterwards: whatever changed between an event and its new watch is seen by that look.
void DeviceWatch::Impl::readEvents() {
    alignas(inotify_event) char buffer[4096];
    bool concerned = false;
    bool removed = false;
    bool came = false;
    for (;;) {
        const ssize_t n = read(inotifyFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (const char* at = buffer; at < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: only a fresh look tells what stands.
                concerned = came = true;
                continue;
            }
            const auto w = watches.find(e->wd);
            if (w == watches.end())
                continue;
            if (e->mask & folderGone) {
                concerned = removed = true;
                continue;
            }
            if (e->len == 0 || w->second.count(e->name) == 0)
                continue;
            concerned = true;
            removed = removed || (e->mask & nameGone) != 0;
            came = came || (e->mask & nameCame) != 0;
        }
    }
    if (!concerned)
        return;
    arm();
    const bool now = DeviceWatch::present(path);
    if (present && (!now || removed))
        report(Change::Gone);
    if (now && (!present || removed || came))
        report(Change::Appeared);
    present = now;
}

int DeviceWatch::Impl::pollTimeoutMs() const {
    const std::int64_t due = recheckAt.load();
    if (due == 0)
        return -1;
    const auto left = Clock::time_point(Clock::duration(due)) - Clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
}

void DeviceWatch::Impl::run() {
    pthread_setname_np(pthread_self(), "device-watch");
    arm();
    present = DeviceWatch::present(path);
    if (!present)
        report(Change::Gone);
    while (!stop) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        const int rc = poll(fds, 2, pollTimeoutMs());
        if (stop)
            break;
        if (rc < 0) {
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (fds[0].revents & POLLIN) {
            eventfd_t value;
            eventfd_read(wakeFd, &value);
        }
        if (fds[1].revents & (POLLERR | POLLNVAL)) {
            // Never seen, but a descriptor that keeps failing must not keep the thread awake:
            // the rechecks remain.
            close(inotifyFd);
            inotifyFd = -1;
            watches.clear();
        } else if (fds[1].revents & POLLIN) {
            readEvents();
        }
        std::int64_t due = recheckAt.load();
        if (due != 0 && due <= ticks(Clock::now()) && recheckAt.compare_exchange_strong(due, 0))
            report(Change::Recheck);
    }
}

DeviceWatch::DeviceWatch(std::string Path, Handler OnChange) : d(std::make_unique<Impl>()) {
    d->path = normal(Path);
    d->onChange = std::move(OnChange);
    d->inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    d->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->wakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    d->thread = std::thread([impl = d.get()] { impl->run(); });
}

DeviceWatch::~DeviceWatch() {
    d->stop = true;
    eventfd_write(d->wakeFd, 1);
    d->thread.join();
}

const std::string& DeviceWatch::path() const {
    return d->path;
}

void DeviceWatch::recheckAfter(int Ms) {
    d->recheckAt = ticks(Clock::now() + std::chrono::milliseconds(std::max(Ms, 0)));
    eventfd_write(d->wakeFd, 1);
}

bool DeviceWatch::present(const std::string& Path) {
    struct stat st {};
    return stat(Path.c_str(), &st) == 0;
}
