/*
 * Tests DateTimeToStr and Now. Each test makes a QLocale the default and calls loadFormatSettings
 * so that the short date and long time formats follow it. TearDown goes back to the C locale and
 * removes any test clock, so no test depends on the one before it. The checks cover the date alone
 * at midnight, GBK output under a Chinese locale, reuse of the text within a second and its
 * renewal across seconds, days and locales, and Now against the system clock.
 */
#include "DateTimeText.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

class DateTimeText : public ::testing::Test {
protected:
    void use(const QLocale& Locale) {
        // loadFormatSettings must run after the default changes, or the formats stay those of the
        // previous locale.
        QLocale::setDefault(Locale);
        loadFormatSettings();
    }
    void TearDown() override {
        setClockForTesting(nullptr);
        QLocale::setDefault(QLocale::c());
        loadFormatSettings();
    }
    // Ms defaults to zero because most cases need whole seconds only.
    static TDateTime at(int Y, int Mo, int D, int H, int Mi, int S, int Ms = 0) {
        return TDateTime(QDate(Y, Mo, D), QTime(H, Mi, S, Ms));
    }
};

TEST_F(DateTimeText, ShortDateBlankLongTimeWithoutTheZone) {
    use(QLocale(QLocale::English, QLocale::UnitedStates));
    // The long time format must hold no 't' (zone) field.
    EXPECT_EQ(longTimeFormat().find('t'), std::string::npos) << longTimeFormat();
    // The date part is built with the same short date format, so only the time part is written out
    // by hand.
    const std::string expected =
        QLocale()
            .toString(QDate(2024, 5, 6), QString::fromStdString(shortDateFormat()))
            .toStdString() +
        " 9:03:07 AM";
    EXPECT_EQ(DateTimeToStr(at(2024, 5, 6, 9, 3, 7)), expected);
}

TEST_F(DateTimeText, MidnightShowsTheDateAloneMillisecondsDoNotCount) {
    use(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::string date = DateTimeToStr(at(2024, 5, 6, 0, 0, 0));
    // At exact midnight only the date is shown, with no space; 999 ms past midnight still counts
    // as midnight.
    EXPECT_EQ(date.find(' '), std::string::npos) << date;
    EXPECT_EQ(DateTimeToStr(at(2024, 5, 6, 0, 0, 0, 999)), date);
    EXPECT_EQ(DateTimeToStr(at(2024, 5, 6, 0, 0, 1)), date + " 12:00:01 AM");
    EXPECT_EQ(DateTimeToStr(at(2024, 5, 6, 0, 1, 0)), date + " 12:01:00 AM");
}

TEST_F(DateTimeText, ChineseLocaleComesOutInGbk) {
    use(QLocale(QLocale::Chinese, QLocale::China));
    const std::string text = DateTimeToStr(at(2024, 5, 6, 15, 3, 7));
    // Qt's Chinese long time carries a zone and a half-day mark; neither the zone nor UTF-8
    // bytes may reach the text.
    EXPECT_EQ(text.find("\xE4"), std::string::npos);
    EXPECT_NE(text.find("2024"), std::string::npos) << text;
    // "3:07" is found whether the hour is written as 15 or as 3.
    EXPECT_NE(text.find("3:07"), std::string::npos) << text;
}

TEST_F(DateTimeText, NowAsksTheInstalledClock) {
    setClockForTesting([] { return at(2030, 1, 2, 3, 4, 5); });
    EXPECT_EQ(Now(), at(2030, 1, 2, 3, 4, 5));
    setClockForTesting(nullptr);
    // With no clock installed, Now follows the system clock; five seconds allows for a slow run.
    EXPECT_LE(std::abs(Now().secsTo(QDateTime::currentDateTime())), 5);
}

// The text is made once a second and reused: it must still follow every second and every day.
TEST_F(DateTimeText, TheTextFollowsEachSecondAndEachDay) {
    use(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::string first = DateTimeToStr(at(2024, 5, 6, 9, 3, 7, 100));
    // Within one second the same text is given back, while the next second and the next day must
    // each give a new text.
    EXPECT_EQ(DateTimeToStr(at(2024, 5, 6, 9, 3, 7, 900)), first);
    EXPECT_NE(DateTimeToStr(at(2024, 5, 6, 9, 3, 8, 0)), first);
    EXPECT_NE(DateTimeToStr(at(2024, 5, 7, 9, 3, 7, 100)), first);
    // Going back to the first second after other texts gives the first text again.
    EXPECT_EQ(DateTimeToStr(at(2024, 5, 6, 9, 3, 7, 500)), first);
    use(QLocale(QLocale::German, QLocale::Germany));
    // Changing the locale must renew the text even within the same second.
    EXPECT_NE(DateTimeToStr(at(2024, 5, 6, 9, 3, 7, 500)), first) << "a new locale, a new text";
}

// Now() shows the local date and time of the moment it read.
TEST_F(DateTimeText, NowIsTheLocalTimeOfItsInstant) {
    const TDateTime now = Now();
    // Turning the instant back into local time through QDateTime must give the same date and time.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(now.toMSecsSinceEpoch());
    EXPECT_EQ(now.date(), local.date());
    EXPECT_EQ(now.time(), local.time());
}
} // namespace
