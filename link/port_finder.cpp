/*
 * Lists the serial devices present and maps port numbers to device paths, using only directory
 * listings, stat identities and sysfs attributes. findSerialDevices collects the by-id links first
 * and remembers the device and inode each one leads to, so that the ttyUSB and ttyACM pass skips
 * nodes already reached by a stable name. It then adds the ttyS nodes whose sysfs type is nonzero.
 * buildPortTable places the explicit entries first, then fills the remaining numbers from the
 * found list in order, and resolveEntryPath turns settings paths into the form those entries take.
 */
#include "port_finder.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Device and inode of what Path leads to, links followed; nothing when it is not there.
std::optional<std::pair<dev_t, ino_t>> identity(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0)
        return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

bool exists(const std::string& Path) {
    return identity(Path).has_value();
}

// Identical strings match without any stat, even for a node that is absent; otherwise both paths
// must exist and share device and inode, since an empty optional never equals a present one.
bool sameFile(const std::string& A, const std::string& B) {
    if (A == B)
        return true;
    const auto a = identity(A);
    return a && a == identity(B);
}

std::vector<std::string> entryNames(const std::string& Folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A failure to open or advance the folder ends the listing quietly, so a missing folder gives
    // an empty vector.
    for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// N of a name that is Prefix followed by decimal digits only.
std::optional<unsigned> numberAfter(std::string_view Name, std::string_view Prefix) {
    // At least one character must follow Prefix, so a bare "ttyS" is rejected.
    if (Name.size() <= Prefix.size() || Name.substr(0, Prefix.size()) != Prefix)
        return std::nullopt;
    const std::string_view digits = Name.substr(Prefix.size());
    // The kernel never names a node ttyS01; such a name is not a port of ours.
    if (digits.size() > 1 && digits.front() == '0')
        return std::nullopt;
    unsigned n = 0;
    // The end check rejects trailing non-digits, so "ttyS1x" fails while "ttyS12" gives 12; a
    // value too large for unsigned also fails.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return n;
}

// Numbers of the <Dev>/<Prefix><N> nodes, ascending.
std::vector<unsigned> numberedNodes(const std::vector<std::string>& DevNames,
                                    std::string_view Prefix) {
    std::vector<unsigned> numbers;
    for (const auto& name : DevNames)
        if (const auto n = numberAfter(name, Prefix))
            numbers.push_back(*n);
    // Sorting numerically puts ttyUSB10 after ttyUSB2, which an ordering by name would not do.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The serial core's UART type (PORT_16550A is 4, and so on); 0 for a port the kernel reserved
// without finding hardware. Unreadable counts as unknown.
bool hasUartHardware(const std::string& SysRoot, unsigned N) {
    std::ifstream in(SysRoot + "/class/tty/ttyS" + std::to_string(N) + "/type");
    long type = 0;
    // A missing file or non-numeric content leaves the stream failed, which gives false.
    return in >> type && type != 0;
}

} // namespace

std::vector<std::string> findSerialDevices(const DeviceRoots& Roots) {
    std::vector<std::string> found;

    const std::string byId = Roots.dev + "/serial/by-id";
    std::vector<std::string> stable = entryNames(byId);
    // Sorting makes the order independent of the order in which the directory is listed.
    std::sort(stable.begin(), stable.end());
    std::vector<std::pair<dev_t, ino_t>> behindStableNames;
    for (const auto& name : stable) {
        const std::string path = byId + "/" + name;
        // stat follows the link, so a link whose target is gone yields nothing and is skipped.
        if (const auto id = identity(path)) {
            found.push_back(path);
            behindStableNames.push_back(*id);
        }
    }

    const std::vector<std::string> devNames = entryNames(Roots.dev);
    // Every ttyUSB node comes before any ttyACM node.
    for (const std::string_view prefix : {"ttyUSB", "ttyACM"}) {
        for (const unsigned n : numberedNodes(devNames, prefix)) {
            const std::string path = Roots.dev + "/" + std::string(prefix) + std::to_string(n);
            const auto id = identity(path);
            // The comparison is by device and inode because the by-id entries are links to these
            // same nodes.
            if (id && std::find(behindStableNames.begin(), behindStableNames.end(), *id) ==
                          behindStableNames.end())
                found.push_back(path);
        }
    }

    for (const unsigned n : numberedNodes(devNames, "ttyS")) {
        const std::string path = Roots.dev + "/ttyS" + std::to_string(n);
        // Both the sysfs type and the node under the dev root are required.
        if (hasUartHardware(Roots.sys, n) && exists(path))
            found.push_back(path);
    }
    return found;
}

std::array<std::string, PortCount> buildPortTable(const std::map<int, std::string>& Entries,
                                                  const std::vector<std::string>& Found,
                                                  const std::string& DevRoot) {
    std::array<std::string, PortCount> table;
    std::vector<std::string> named;
    for (const auto& [portNo, path] : Entries) {
        // Entries is a map, so no port number can appear twice; invalid entries leave their slot
        // to the filling below.
        if (portNo < 1 || portNo > PortCount || path.empty())
            continue;
        table[portNo - 1] = path;
        named.push_back(path);
    }
    auto next = Found.begin();
    const auto namedByEntry = [&](const std::string& device) {
        return std::any_of(named.begin(), named.end(),
                           [&](const std::string& path) { return sameFile(path, device); });
    };
    for (int portNo = 1; portNo <= PortCount; ++portNo) {
        std::string& slot = table[portNo - 1];
        if (!slot.empty())
            continue;
        // For example, with Entries {3: /dev/ttyUSB0} and Found [a by-id link to ttyUSB0,
        // /dev/ttyS0], port 1 skips the link and takes ttyS0, port 2 gets defaultPortPath(2,
        // DevRoot), and port 3 keeps ttyUSB0.
        while (next != Found.end() && namedByEntry(*next))
            ++next;
        // next moves only past a device that was taken or skipped, so each found device fills at
        // most one slot.
        slot = next != Found.end() ? *next++ : defaultPortPath(portNo, DevRoot);
    }
    return table;
}

std::string resolveEntryPath(const std::string& Path, const std::string& BaseFolder) {
    if (Path.empty() || Path.front() == '/')
        return Path;
    // For example, "dev/link" with BaseFolder "/srv/prog" becomes "/srv/prog/dev/link".
    return (fs::path(BaseFolder) / Path).string();
}
