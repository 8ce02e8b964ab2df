// The statistics window's test fixture: messages caught, dialogs answered by the test, a series
// and a folder of its own.
#pragma once

#include "stats_window.h"

#include "../temp_dir.h"

#include "DateTimeText.h"
#include "Dialogs.h"
#include "MessageBox.h"
#include "gbk_text.h"
#include "locale_time.h"
#include "trend_chart.h"

#include "weight_series.h"
#include <QValueAxis>

#include <QApplication>
#include <QChart>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t morning = 1'797'037'387'123LL; // 2026-12-12 09:03:07.123 +08:00

class StatsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setMessageSinkForTesting(
            [this](TMessageKind Kind, const std::string& Gbk) {
                if (Kind != TMessageKind::Question)
                    messages.push_back(gbkToUtf8(Gbk));
            },
            [this](const std::string& Gbk, const std::vector<std::string>& Buttons) {
                questions.push_back(gbkToUtf8(Gbk));
                return answer.value_or(static_cast<int>(Buttons.size()) - 1);
            });
    }
    void TearDown() override {
        setMessageSinkForTesting(nullptr);
        TSaveDialog::setTestHook(nullptr);
        TOpenDialog::setTestHook(nullptr);
    }
    void weigh(const std::string& Raw, std::int64_t Ms) {
        ShownReading reading;
        reading.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(Ms));
        reading.balance = "1";
        reading.raw = Raw;
        series.add(reading);
    }
    static void saveAs(const std::string& Path) {
        TSaveDialog::setTestHook([Path](const std::string&) { return Path; });
    }
    static std::vector<QString> accessibleNames(const QWidget& Window) {
        std::vector<QString> names;
        for (const QLabel* label : Window.findChildren<QLabel*>())
            if (label->isVisibleTo(&Window))
                names.push_back(label->accessibleName());
        return names;
    }
    static bool has(const std::vector<QString>& Names, const char* Utf8) {
        return std::find(Names.begin(), Names.end(), QString::fromUtf8(Utf8)) != Names.end();
    }
    // Figures follow at most five times a second.
    static bool comesToShow(const QWidget& Window, const char* Utf8) {
        return QTest::qWaitFor([&] { return has(accessibleNames(Window), Utf8); }, 5000);
    }
    // Files are written and read on threads of their own; their end arrives through the loop.
    static bool finishes(const StatsWindow& Window) {
        return QTest::qWaitFor([&] { return !Window.busy(); }, 60'000);
    }

    WeightSeries series;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    // The button a question is answered with; the last (the one that does nothing) when unset.
    std::optional<int> answer;
    TempDir dir;
};

} // namespace
