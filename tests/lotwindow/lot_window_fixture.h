// A lot window over lots.db in a fresh folder, its boxes and questions caught, its audit entries
// and published verdicts kept, fed with replies as the simulated balance writes them.
#pragma once

#include "../temp_dir.h"

#include "MessageBox.h"
#include "capture_display.h"
#include "gbk_text.h"
#include "lot_setup_form.h"
#include "lot_window.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A weighing unit as the simulated balance writes it: its symbol and grams per unit, and the
// digits after the point.
struct WeighingUnit {
    const char* symbol;
    double gramsPerUnit;
    int decimals;
};

// The balance's reply text: eleven characters, sign, zero-padded digits, unit ("+000499.5g").
inline std::string formatWeightText(double Grams, const WeighingUnit& Unit) {
    const double value = Grams / Unit.gramsPerUnit;
    const int width = 11 - 1 - static_cast<int>(std::strlen(Unit.symbol));
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*.*f", width, Unit.decimals,
                  value < 0 ? -value : value);
    return std::string(value < 0 ? "-" : "+") + digits + Unit.symbol;
}

struct AuditEntry {
    std::string event;
    JsonMembers members;
    std::string member(const std::string& Name) const {
        for (const auto& [name, value] : members)
            if (name == Name)
                return value;
        return {};
    }
};

class LotWindowTest : public testing::Test {
protected:
    void SetUp() override {
        setMessageSinkForTesting(
            [this](TMessageKind, const std::string& Gbk) { messages.push_back(gbkToUtf8(Gbk)); },
            [this](const std::string& Gbk, const std::vector<std::string>&) {
                questions.push_back(gbkToUtf8(Gbk));
                return answer;
            });
    }
    void TearDown() override {
        window.reset();
        setMessageSinkForTesting(nullptr);
    }

    LotHooks hooks() {
        LotHooks made;
        made.audit = [this](const std::string& Event, const JsonMembers& Members) {
            entries.push_back({Event, Members});
        };
        made.publishVerdict = [this](const std::string& Id, const std::string& Json) {
            published.emplace_back(Id, Json);
        };
        return made;
    }

    LotWindow& open(std::optional<std::string> Folder = std::nullopt) {
        window = std::make_unique<LotWindow>(Folder ? *Folder : dir.path("state"), hooks());
        window->show();
        window->start();
        return *window;
    }

    // Fills the set-up form as the operator types it, then presses "开始批次".
    bool startLot(const std::string& Nominal, const std::string& LotSize,
                  const std::string& Product = "大米 500 g") {
        LotSetupForm* form = window->setupForm();
        form->product->setText(QString::fromStdString(Product));
        form->nominal->setText(QString::fromStdString(Nominal));
        form->lotSize->setText(QString::fromStdString(LotSize));
        return window->startLot();
    }

    // A reply as the simulated balance writes it, in grams with one decimal unless told.
    void reply(double Grams, WeighingUnit Unit = {"g", 1.0, 1}) {
        ShownReading reading;
        reading.time = std::chrono::system_clock::now();
        reading.raw = formatWeightText(Grams, Unit);
        reading.kind = ReplyKind::weight;
        window->reading(reading);
    }
    void recordAt(double Grams) {
        window->record();
        reply(Grams);
    }

    std::string lotsDb() const { return dir.path("state") + "/lots.db"; }

    TempDir dir;
    std::unique_ptr<LotWindow> window;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    int answer = 0;
    std::vector<AuditEntry> entries;
    std::vector<std::pair<std::string, std::string>> published;
};
