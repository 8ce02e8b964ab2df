// A started window whose balance end of the line is in the test's hands, every timer driven by
// the test and the clock fixed.
#pragma once

#include "form_fixture.h"
#include "reading_recorder.h"

#include "../tools/sim_process.h"

#include "Tcommpkg.h"
#include "frame_format.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

inline Bytes frameOf(const Bytes& payload) {
    Bytes out(maxFrameLength(static_cast<std::uint32_t>(payload.size())));
    out.resize(encodeFrame(payload.data(), static_cast<std::uint32_t>(payload.size()), out.data(),
                           balanceLinkFormat()));
    return out;
}

class ExchangeTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        TTimer::setManualForTesting(true);
        // A weight reply reads the clock right after it has set Label2: what the clock sees is
        // every reading shown, in order, even those a later one replaced at once.
        setClockForTesting([this] {
            if (form)
                shownAtStamp.push_back(form->Label2.Caption());
            return QDateTime(QDate(2026, 3, 4), QTime(9, 8, 7));
        });
    }
    void TearDown() override {
        FormTest::TearDown();
        setClockForTesting(nullptr);
        TTimer::setManualForTesting(false);
    }

    void startWithScaleNo(const std::string& scaleNo) {
        startWithSettings("[sec3]\nScaleNo=" + scaleNo + "\n");
    }
    // Sections of cfg.ini beside the ports; the link must open.
    void startWithSettings(const std::string& sections) {
        writeCfg(portsSection() + sections);
        start();
        ASSERT_TRUE(form->HsCommDevice1.fGetActive());
        const auto original = form->HsCommDevice1.OnPackage;
        form->HsCommDevice1.OnPackage = [this, original](void* sender, std::uint32_t type) {
            if (type & EV_RXCHAR)
                ++packageEvents;
            original(sender, type);
        };
    }

    // Bytes the window sent, read from the balance's end until `count` arrived or 10 s passed.
    Bytes sent(std::size_t count) { return sentTo(com1, count); }

    // Nothing else was sent before it: a later, known frame is the very next thing on the line.
    void expectNextSentIsOnly(const Bytes& frame) { EXPECT_EQ(sent(frame.size()), frame); }

    void reply(const Bytes& payload) { writeLine(frameOf(payload)); }
    void writeLine(const Bytes& bytes) {
        ASSERT_EQ(write(com1.master(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::uint32_t queued() { return form->HsCommDevice1.Package().fGetReceiveQueue().Count(); }
    // Each reply, sent alone, is announced once with a package waiting; the window has handled
    // it when that announcement has run and the queue is empty.
    bool settle(int announcements) {
        return waitFor([&] { return packageEvents >= announcements && queued() == 0; });
    }

    std::string status() { return form->StatusBar1.SimpleText(); }

    int packageEvents = 0;
    std::vector<std::string> shownAtStamp;
    // Told what the window shows once a test sets it as the window's observer; outlives the window.
    ReadingRecorder recorder;
};
