// The port finder on a machine built in a temporary folder: device nodes are empty files, the
// stable names relative symbolic links as udev makes them, the UART types small text files.
#include "port_finder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One line per thing on the machine, relative to its root:
//   "dev/ttyUSB0"                               an empty file
//   "dev/serial/by-id/usb-A -> ../../ttyUSB0"   a symbolic link
//   "sys/class/tty/ttyS0/type = 4"              a file with that text
class FakeMachine {
public:
    // The root lies under gtest's temporary folder, named with the process id and a counter so
    // that separate processes and several machines in one test never share it. Anything left at
    // that path is removed first.
    explicit FakeMachine(const std::vector<std::string>& Things) {
        static int serial = 0;
        root_ = ::testing::TempDir() + "port-finder-" + std::to_string(::getpid()) + "-" +
                std::to_string(++serial);
        fs::remove_all(root_);
        fs::create_directories(root_);
        for (const auto& thing : Things)
            add(thing);
    }
    // The error_code form of remove_all keeps a failed cleanup from throwing out of the
    // destructor.
    ~FakeMachine() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Copies are deleted because each copy's destructor would remove the same folder.
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    // The dev and sys roots handed to the finder, both inside this machine's folder.
    DeviceRoots roots() const { return {root_ + "/dev", root_ + "/sys"}; }
    // Joins with '/' and does not normalise the path.
    std::string path(const std::string& Relative) const { return root_ + "/" + Relative; }
    const std::string& root() const { return root_; }

private:
    // A line with " -> " becomes a symbolic link whose target text is kept as given, so
    // ../../ttyUSB0 under dev/serial/by-id resolves to dev/ttyUSB0. Any other line makes a file:
    // it holds the text after " = " plus a newline, or is empty if there is no " = ". So "type = "
    // gives a file holding only the newline.
    void add(const std::string& Thing) {
        if (const auto arrow = Thing.find(" -> "); arrow != std::string::npos) {
            const fs::path at = path(Thing.substr(0, arrow));
            fs::create_directories(at.parent_path());
            fs::create_symlink(Thing.substr(arrow + 4), at);
            return;
        }
        const auto equals = Thing.find(" = ");
        const fs::path at = path(Thing.substr(0, equals));
        fs::create_directories(at.parent_path());
        std::ofstream out(at);
        if (equals != std::string::npos)
            out << Thing.substr(equals + 3) << '\n';
    }

    std::string root_;
};

// Found is the finder's expected output in order, written relative to the machine's root.
struct FinderCase {
    const char* Name;
    std::vector<std::string> Machine;
    // Relative to the machine's root.
    std::vector<std::string> Found;
};

// Lets gtest show a case by its name in failure output.
void PrintTo(const FinderCase& c, std::ostream* os) {
    *os << c.Name;
}

class FindSerialDevices : public testing::TestWithParam<FinderCase> {};

// The finder returns absolute paths, so the expected paths are built from the machine's root.
TEST_P(FindSerialDevices, ListsWhatIsPresentInPortOrder) {
    const auto& c = GetParam();
    const FakeMachine machine(c.Machine);
    std::vector<std::string> expected;
    for (const auto& relative : c.Found)
        expected.push_back(machine.path(relative));
    EXPECT_EQ(findSerialDevices(machine.roots()), expected);
}

// The cases fix the order: first the stable names under serial/by-id, sorted by name; then USB
// nodes that no stable name points at, in number order (ttyUSB0, ttyUSB2, ttyUSB10); then ttyACM
// nodes; then ttyS UARTs in number order. A ttyS is listed only when it has both its node and a
// type file holding a nonzero number, so type 0, "unknown", an empty type or a type without a node
// leave it out. A stable name whose target is missing is also left out.
INSTANTIATE_TEST_SUITE_P(
    Machines, FindSerialDevices,
    testing::Values(
        FinderCase{"nothing at all", {}, {}},
        FinderCase{"no serial device among other nodes",
                   {"dev/null", "dev/tty", "dev/tty0", "dev/ttyS", "dev/ttySX", "dev/ttyS01",
                    "dev/ttyUSB", "sys/class/tty/tty0/type = 4"},
                   {}},
        FinderCase{"stable names sorted, given by name, their nodes not repeated",
                   {"dev/ttyUSB0", "dev/ttyUSB1", "dev/ttyACM0",
                    "dev/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0 -> "
                    "../../ttyUSB0",
                    "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0 -> "
                    "../../ttyUSB1",
                    "dev/serial/by-id/usb-1a86_USB_Serial-if00 -> ../../ttyACM0"},
                   {"dev/serial/by-id/usb-1a86_USB_Serial-if00",
                    "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0",
                    "dev/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0"}},
        FinderCase{"a stable name whose device is gone is left out",
                   {"dev/ttyUSB0", "dev/serial/by-id/usb-Gone-if00-port0 -> ../../ttyUSB7",
                    "dev/serial/by-id/usb-Here-if00-port0 -> ../../ttyUSB0"},
                   {"dev/serial/by-id/usb-Here-if00-port0"}},
        FinderCase{"phantom UARTs of type 0 are left out",
                   {"dev/ttyS0", "dev/ttyS1", "dev/ttyS2", "dev/ttyS3",
                    "sys/class/tty/ttyS0/type = 4", "sys/class/tty/ttyS1/type = 0",
                    "sys/class/tty/ttyS2/type = 0", "sys/class/tty/ttyS3/type = 0"},
                   {"dev/ttyS0"}},
        FinderCase{"real UARTs by number, not by text",
                   {"dev/ttyS1", "dev/ttyS2", "dev/ttyS10", "sys/class/tty/ttyS1/type = 0",
                    "sys/class/tty/ttyS2/type = 4", "sys/class/tty/ttyS10/type = 1"},
                   {"dev/ttyS2", "dev/ttyS10"}},
        FinderCase{"a UART needs both its node and a known type",
                   {"dev/ttyS0", "sys/class/tty/ttyS1/type = 4", "dev/ttyS2",
                    "sys/class/tty/ttyS2/type = unknown", "dev/ttyS3",
                    "sys/class/tty/ttyS3/type = "},
                   {}},
        FinderCase{"USB adapters come before built-in UARTs",
                   {"dev/ttyS0", "sys/class/tty/ttyS0/type = 4", "dev/ttyUSB0",
                    "dev/serial/by-id/usb-FTDI_A-if00-port0 -> ../../ttyUSB0"},
                   {"dev/serial/by-id/usb-FTDI_A-if00-port0", "dev/ttyS0"}},
        FinderCase{"USB nodes without a stable name follow the stable names",
                   {"dev/ttyS0", "sys/class/tty/ttyS0/type = 4", "dev/ttyUSB0", "dev/ttyUSB1",
                    "dev/ttyUSB10", "dev/ttyUSB2", "dev/ttyACM0",
                    "dev/serial/by-id/usb-FTDI_A-if00-port0 -> ../../ttyUSB1"},
                   {"dev/serial/by-id/usb-FTDI_A-if00-port0", "dev/ttyUSB0", "dev/ttyUSB2",
                    "dev/ttyUSB10", "dev/ttyACM0", "dev/ttyS0"}}));

// Entries map a port number to a path. Table is the expected result, with port n at index n-1; the
// cases give eight slots.
struct TableCase {
    const char* Name;
    std::map<int, std::string> Entries;
    std::vector<std::string> Found;
    std::array<std::string, PortCount> Table;
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.Name;
}

class BuildPortTable : public testing::TestWithParam<TableCase> {};

TEST_P(BuildPortTable, EntriesWinFoundDevicesFillTheRest) {
    const auto& c = GetParam();
    // /nowhere/dev is the dev root for fallback names: an unfilled slot at index i gets
    // /nowhere/dev/ttyS followed by i.
    EXPECT_EQ(buildPortTable(c.Entries, c.Found, "/nowhere/dev"), c.Table);
}

// Ten found devices, more than the table can take.
const std::vector<std::string> TenFound{"/f/0", "/f/1", "/f/2", "/f/3", "/f/4",
                                        "/f/5", "/f/6", "/f/7", "/f/8", "/f/9"};

// Take "entries keep their numbers" as an example. Entries 2 and 5 take indexes 1 and 4, and the
// found /f/a, /f/b and /f/c fill indexes 0, 2 and 3 in order. Indexes 5 to 7 fall back to ttyS5 to
// ttyS7. Entries outside 1 to 8 and empty entries are ignored, yet a found device that an ignored
// entry names is still placed, as /f/a at index 0 shows.
INSTANTIATE_TEST_SUITE_P(
    Tables, BuildPortTable,
    testing::Values(TableCase{"nothing found, no entries: today's ttyS names under the given root",
                              {},
                              {},
                              {"/nowhere/dev/ttyS0", "/nowhere/dev/ttyS1", "/nowhere/dev/ttyS2",
                               "/nowhere/dev/ttyS3", "/nowhere/dev/ttyS4", "/nowhere/dev/ttyS5",
                               "/nowhere/dev/ttyS6", "/nowhere/dev/ttyS7"}},
                    TableCase{"found devices take the first numbers in order",
                              {},
                              {"/f/usb-A", "/f/ttyS0"},
                              {"/f/usb-A", "/f/ttyS0", "/nowhere/dev/ttyS2", "/nowhere/dev/ttyS3",
                               "/nowhere/dev/ttyS4", "/nowhere/dev/ttyS5", "/nowhere/dev/ttyS6",
                               "/nowhere/dev/ttyS7"}},
                    TableCase{"entries keep their numbers, found devices go round them",
                              {{2, "/e/two"}, {5, "/e/five"}},
                              {"/f/a", "/f/b", "/f/c"},
                              {"/f/a", "/e/two", "/f/b", "/f/c", "/e/five", "/nowhere/dev/ttyS5",
                               "/nowhere/dev/ttyS6", "/nowhere/dev/ttyS7"}},
                    TableCase{"a found device an entry names is not given a second number",
                              {{3, "/f/b"}},
                              {"/f/a", "/f/b", "/f/c"},
                              {"/f/a", "/f/c", "/f/b", "/nowhere/dev/ttyS3", "/nowhere/dev/ttyS4",
                               "/nowhere/dev/ttyS5", "/nowhere/dev/ttyS6", "/nowhere/dev/ttyS7"}},
                    TableCase{"more found than free numbers: the first ones get them",
                              {{1, "/e/one"}},
                              TenFound,
                              {"/e/one", "/f/0", "/f/1", "/f/2", "/f/3", "/f/4", "/f/5", "/f/6"}},
                    TableCase{"empty and out-of-range entries count as none",
                              {{0, "/f/a"}, {4, ""}, {9, "/e/nine"}},
                              {"/f/a"},
                              {"/f/a", "/nowhere/dev/ttyS1", "/nowhere/dev/ttyS2",
                               "/nowhere/dev/ttyS3", "/nowhere/dev/ttyS4", "/nowhere/dev/ttyS5",
                               "/nowhere/dev/ttyS6", "/nowhere/dev/ttyS7"}},
                    TableCase{"every number an entry: nothing found is used",
                              {{1, "/e/1"},
                               {2, "/e/2"},
                               {3, "/e/3"},
                               {4, "/e/4"},
                               {5, "/e/5"},
                               {6, "/e/6"},
                               {7, "/e/7"},
                               {8, "/e/8"}},
                              {"/f/a"},
                              {"/e/1", "/e/2", "/e/3", "/e/4", "/e/5", "/e/6", "/e/7", "/e/8"}}));

TEST(PortTableOnAMachine, EntryNamingTheNodeBehindAStableNameIsNotRepeated) {
    // usb-A and usb-B link to ttyUSB0 and ttyUSB1, so the finder returns the two stable names.
    const FakeMachine machine({"dev/ttyUSB0", "dev/ttyUSB1",
                               "dev/serial/by-id/usb-A-if00-port0 -> ../../ttyUSB0",
                               "dev/serial/by-id/usb-B-if00-port0 -> ../../ttyUSB1"});
    const auto found = findSerialDevices(machine.roots());
    // Relative, as a [ports] entry may be: taken from the program's folder.
    const std::string entry = resolveEntryPath("dev/ttyUSB0", machine.root());
    // Entry 4 takes index 3. Because it names the node behind usb-A, usb-A is not placed again:
    // usb-B takes index 0, and index 1 falls back to ttyS1.
    const auto table = buildPortTable({{4, entry}}, found, machine.roots().dev);
    EXPECT_EQ(table[0], machine.path("dev/serial/by-id/usb-B-if00-port0"));
    EXPECT_EQ(table[1], machine.path("dev/ttyS1"));
    EXPECT_EQ(table[3], machine.path("dev/ttyUSB0"));
}

struct RelativeCase {
    const char* Path;
    const char* Resolved;
};

// Names a case by its quoted path, so the empty path shows as "".
void PrintTo(const RelativeCase& c, std::ostream* os) {
    *os << '"' << c.Path << '"';
}

class ResolveEntryPath : public testing::TestWithParam<RelativeCase> {};

// Absolute paths come back unchanged. Relative paths are joined to the folder with '/', with ".."
// kept rather than folded away, and an empty path stays empty.
TEST_P(ResolveEntryPath, RelativeIsFromTheProgramsFolder) {
    EXPECT_EQ(resolveEntryPath(GetParam().Path, "/opt/weighdisplay"), GetParam().Resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveEntryPath,
    testing::Values(RelativeCase{"/dev/serial/by-id/usb-A", "/dev/serial/by-id/usb-A"},
                    RelativeCase{"balance", "/opt/weighdisplay/balance"},
                    RelativeCase{"links/balance", "/opt/weighdisplay/links/balance"},
                    RelativeCase{"../pts/3", "/opt/weighdisplay/../pts/3"}, RelativeCase{"", ""}));

} // namespace
