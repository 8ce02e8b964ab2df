#include "DateTimeText.h"

#include "QtText.h"

#include <QLocale>

namespace {

struct FormatSettings {
    bool loaded = false;
    QString shortDate;
    QString longTime;
    // The last text made and the second it stands for: readings come many times a second, the
    // text changes once a second.
    qint64 textDay = -1;
    int textSecond = -1;
    std::string text;
};

FormatSettings& settings() {
    static FormatSettings values;
    return values;
}

std::function<TDateTime()>& installedClock() {
    static std::function<TDateTime()> installed;
    return installed;
}

// The platform's long time has no zone; Qt's does ("h:mm:ss AP t"). Drops every run of 't'
// outside quoted literals, with the blanks that set it apart.
QString withoutTimeZone(const QString& Format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < Format.size(); ++i) {
        const QChar c = Format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't') {
            out += c;
            continue;
        }
        while (i + 1 < Format.size() && Format.at(i + 1) == u't')
            ++i;
        while (out.endsWith(u' '))
            out.chop(1);
        while (i + 1 < Format.size() && Format.at(i + 1) == u' ')
            ++i;
        if (!out.isEmpty() && i + 1 < Format.size())
            out += u' ';
    }
    return out.trimmed();
}

const FormatSettings& loadedSettings() {
    if (!settings().loaded)
        loadFormatSettings();
    return settings();
}

} // namespace

void loadFormatSettings() {
    const QLocale locale;
    FormatSettings& values = settings();
    values.shortDate = locale.dateFormat(QLocale::ShortFormat);
    values.longTime = withoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    values.textDay = -1;
    values.loaded = true;
}

std::string shortDateFormat() {
    return loadedSettings().shortDate.toStdString();
}

std::string longTimeFormat() {
    return loadedSettings().longTime.toStdString();
}

namespace {

// The local time without a look at the zone database at every call, which Qt's local time makes
// (a file system look-up each time, several times a second while readings come). The offset
// from UTC is taken afresh whenever the minute changes; offsets change on whole minutes only.
TDateTime localNow() {
    thread_local qint64 offsetMinute = -1;
    thread_local int offsetSeconds = 0;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 minute = ms / 60000;
    if (minute != offsetMinute) {
        offsetSeconds = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
        offsetMinute = minute;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offsetSeconds);
}

} // namespace

std::chrono::system_clock::time_point toTimePoint(const TDateTime& Value) {
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(Value.toMSecsSinceEpoch()));
}

TDateTime Now() {
    return installedClock() ? installedClock()() : localNow();
}

std::string DateTimeToStr(const TDateTime& Value) {
    loadedSettings();
    FormatSettings& values = settings();
    const qint64 day = Value.date().toJulianDay();
    const QTime time = Value.time();
    const int second = time.isValid() ? time.msecsSinceStartOfDay() / 1000 : -1;
    if (Value.isValid() && day == values.textDay && second == values.textSecond)
        return values.text;
    const QLocale locale;
    QString text = locale.toString(Value.date(), values.shortDate);
    // Milliseconds do not count: the first second after midnight shows the date alone.
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += u' ' + locale.toString(time, values.longTime);
    values.text = fromQt(text);
    values.textDay = day;
    values.textSecond = second;
    return values.text;
}

void setClockForTesting(std::function<TDateTime()> Clock) {
    installedClock() = std::move(Clock);
}
