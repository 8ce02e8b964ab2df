// A window started from a settings file in a temp folder, its ports on pseudo-terminals, its
// message boxes recorded instead of shown. Even a port without a [ports] entry stays in the temp
// folder: the window's device folder holds ttyS0 and ttyS1 leading to the two pseudo-terminals and
// ttyS2 to ttyS7 leading nowhere, and its sys folder is absent until a test builds one (no UART has
// hardware), so neither the finder nor any test can reach the machine's own serial ports.
#pragma once

#include "Unit1.h"

#include "../temp_dir.h"
#include "pty_pair.h"

#include "gbk_text.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Box {
    TMessageKind Kind;
    std::string Text; // GBK, as shown
};

class FormTest : public testing::Test {
protected:
    void SetUp() override {
        Application->SetExeNameForTesting(dir.path("weighdisplay"));
        std::filesystem::create_directory(devicesPath());
        for (int n = 0; n < 8; ++n) {
            const std::string target = n == 0   ? com1.path()
                                       : n == 1 ? com2.path()
                                                : dir.path("absent-device");
            std::filesystem::create_symlink(target, defaultDevice(n + 1));
        }
        setMessageSinkForTesting([this](TMessageKind kind, const std::string& text) {
            boxes.push_back({kind, text});
            if (onBox)
                onBox();
        });
    }
    void TearDown() override {
        form.reset();
        setMessageSinkForTesting(nullptr);
    }

    std::string cfgPath() const { return dir.path("cfg.ini"); }
    std::string devicesPath() const { return dir.path("dev"); }
    std::string sysPath() const { return dir.path("sys"); }
    // Where port n leads without a [ports] entry.
    std::string defaultDevice(int n) const { return defaultPortPath(n, devicesPath()); }
    // [ports] pointing COM1 and COM2 at the two pseudo-terminals, then the given text.
    std::string portsSection() const {
        return "[ports]\nCOM1=" + com1.path() + "\nCOM2=" + com2.path() + "\n";
    }
    void writeCfg(const std::string& bytes) { writeFile(cfgPath(), bytes); }
    void start() {
        form = std::make_unique<TForm1>(DeviceRoots{devicesPath(), sysPath()});
        formMade();
        form->Show();
    }
    // Between making the window and showing it, where the program wires its parts to it.
    virtual void formMade() {}

    // The operator picks an item of the port selector from its list.
    void pickPort(int index) {
        auto* combo = static_cast<QComboBox*>(form->ComboBox1.Widget());
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    std::string device() { return form->HsCommDevice1.Comm().DeviceName(); }

    static std::string gbk(const char* utf8) { return utf8ToGbk(utf8); }

    TempDir dir;
    PtyPair com1;
    PtyPair com2;
    std::vector<Box> boxes;
    // Runs as each box comes up, while the handler that raised it waits.
    std::function<void()> onBox;
    std::unique_ptr<TForm1> form;
};

// Runs the event loop until Done holds or the deadline (10 s unless given) passes.
template <typename Pred> bool waitFor(Pred Done, qint64 DeadlineMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!Done()) {
        if (clock.elapsed() > DeadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Bytes the window sent to a pseudo-terminal, read from its other end until `count` arrived or
// 10 s passed.
inline std::vector<std::uint8_t> sentTo(const PtyPair& pty, std::size_t count) {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{pty.master(), POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        std::uint8_t buf[256];
        const ssize_t n = read(pty.master(), buf, sizeof buf);
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
    }
    return got;
}
