// The window's ports on a machine built in the fixture's temp folder: USB adapters under their
// stable names and a UART with hardware, every device node a link to a pseudo-terminal.
#include "form_fixture.h"

#include "port_names.h"

#include <QComboBox>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Nothing waiting on the pseudo-terminal's other end.
bool nothingSentTo(const PtyPair& pty) {
    QCoreApplication::processEvents();
    pollfd p{pty.master(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

// Ask the balance for a reading: its frame must arrive on the port's pseudo-terminal.
const Bytes SampleFrame{0x11, 0x01, 0x73, 0x13};

// Two adapters whose stable names sort the other way round from their ttyUSB numbers, and a UART
// with hardware (ttyS1, leading to com2) among phantoms.
class PortsFoundTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        link("dev/ttyUSB0", prolific.path());
        link("dev/ttyUSB1", ftdi.path());
        link(ftdiName, "../../ttyUSB1");
        link(prolificName, "../../ttyUSB0");
        for (int n = 0; n < 8; ++n)
            uartType(n, n == 1 ? "4" : "0");
    }

    void link(const std::string& relative, const std::string& target) {
        const fs::path at = dir.path(relative);
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
    }
    void uartType(int n, const char* type) {
        const fs::path at = sysPath() + "/class/tty/ttyS" + std::to_string(n) + "/type";
        fs::create_directories(at.parent_path());
        std::ofstream(at) << type << '\n';
    }

    std::vector<std::string> hints() const {
        const auto* combo = static_cast<const QComboBox*>(form->ComboBox1.Widget());
        std::vector<std::string> v;
        for (int i = 0; i < combo->count(); ++i)
            v.push_back(combo->itemData(i, Qt::ToolTipRole).toString().toStdString());
        return v;
    }
    std::vector<std::string> resolved() {
        std::vector<std::string> v;
        for (int n = 1; n <= 8; ++n) {
            form->HsCommDevice1.fSetPort(n);
            v.push_back(device());
        }
        return v;
    }

    const std::string ftdiName = "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K-if00-port0";
    const std::string prolificName = "dev/serial/by-id/usb-Prolific_USB-Serial-if00-port0";
    PtyPair ftdi;
    PtyPair prolific;
};

TEST_F(PortsFoundTest, FoundDevicesFillTheNumbersInOrderAndEachItemShowsItsPath) {
    start();
    const std::vector<std::string> expected{
        dir.path(ftdiName), dir.path(prolificName), defaultDevice(2), defaultDevice(4),
        defaultDevice(5),   defaultDevice(6),       defaultDevice(7), defaultDevice(8)};
    EXPECT_EQ(form->ComboBox1.Items(), portNames());
    EXPECT_EQ(hints(), expected);

    // 串口一 opens the first adapter by its stable name and reaches the device behind it.
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(device(), dir.path(ftdiName));
    EXPECT_TRUE(boxes.empty());
    form->Button6Click();
    EXPECT_EQ(sentTo(ftdi, SampleFrame.size()), SampleFrame);
    EXPECT_TRUE(nothingSentTo(prolific));

    pickPort(2);
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(device(), defaultDevice(2));
    form->Close();
    EXPECT_EQ(resolved(), expected);
}

TEST_F(PortsFoundTest, EntriesKeepTheirNumbersAndFoundDevicesGoRoundThem) {
    // COM3 names the Prolific adapter by its node, relative to the program's folder: it keeps
    // number 3 and is not offered again under its stable name.
    writeCfg("[ports]\nCOM2=" + com1.path() + "\nCOM3=dev/ttyUSB0\nCOM5=\n");
    start();
    const std::vector<std::string> expected{
        dir.path(ftdiName), com1.path(),      dir.path("dev/ttyUSB0"), defaultDevice(2),
        defaultDevice(5),   defaultDevice(6), defaultDevice(7),        defaultDevice(8)};
    EXPECT_EQ(hints(), expected);
    EXPECT_EQ(form->ComboBox1.Items(), portNames());

    pickPort(2);
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    form->Button6Click();
    EXPECT_EQ(sentTo(prolific, SampleFrame.size()), SampleFrame);
    form->Close();
    EXPECT_EQ(resolved(), expected);
    // The found ports are worked out at every start and never written into [ports].
    EXPECT_NE(
        readFile(cfgPath()).find("[ports]\nCOM2=" + com1.path() + "\nCOM3=dev/ttyUSB0\nCOM5=\n["),
        std::string::npos)
        << readFile(cfgPath());
}

// The working directory for a scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& Path) : previous_(fs::current_path()) {
        fs::current_path(Path);
    }
    ~WorkingDirectory() { fs::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    fs::path previous_;
};

TEST_F(FormTest, ARelativeEntryIsTakenFromTheProgramsFolderNotTheWorkingDirectory) {
    // The same name in both folders, each leading to another pseudo-terminal.
    fs::create_directories(dir.path("links"));
    fs::create_symlink(com1.path(), dir.path("links/balance"));
    TempDir elsewhere;
    fs::create_directories(elsewhere.path("links"));
    fs::create_symlink(com2.path(), elsewhere.path("links/balance"));
    writeCfg("[ports]\nCOM1=links/balance\n");

    const WorkingDirectory cwd(elsewhere.path());
    start();
    EXPECT_EQ(device(), dir.path("links/balance"));
    ASSERT_TRUE(form->HsCommDevice1.fGetActive());
    form->Button6Click();
    EXPECT_EQ(sentTo(com1, SampleFrame.size()), SampleFrame);
    EXPECT_TRUE(nothingSentTo(com2));
}

TEST_F(FormTest, NothingFoundLeavesEveryPortOnItsTtySNameAndShowsIt) {
    start();
    std::vector<std::string> expected;
    for (int n = 1; n <= 8; ++n)
        expected.push_back(defaultDevice(n));
    const auto* combo = static_cast<const QComboBox*>(form->ComboBox1.Widget());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(combo->itemData(i, Qt::ToolTipRole).toString().toStdString(), expected[i]);
}

} // namespace
