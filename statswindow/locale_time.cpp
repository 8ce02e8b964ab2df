#include "locale_time.h"

#include "DateTimeText.h"
#include "QtText.h"

#include <QLocale>
#include <memory>
#include <string>

namespace {

// A two-digit year reads as 19yy; the records are of this century.
QDateTime withCenturyOfRecords(QDateTime Value, const QString& DateFormat) {
    if (Value.isValid() && !DateFormat.contains(QStringLiteral("yyyy")) &&
        Value.date().year() < 2000)
        Value = Value.addYears(100);
    return Value;
}

struct LocaleForms {
    QLocale locale;
    QString date = QString::fromStdString(shortDateFormat());
    QString time = QString::fromStdString(longTimeFormat());
};

std::optional<std::int64_t> parseLocaleDateTime(std::string_view Gbk, const LocaleForms& Forms) {
    const QString text = toQt(std::string(Gbk)).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QLocale& locale = Forms.locale;
    const QString& date = Forms.date;
    const QString& time = Forms.time;
    QDateTime value = locale.toDateTime(text, date + u' ' + time);
    if (!value.isValid()) {
        const QDate day = locale.toDate(text, date);
        if (day.isValid())
            value = QDateTime(day, QTime(0, 0));
    }
    value = withCenturyOfRecords(value, date);
    if (!value.isValid())
        return std::nullopt;
    return value.toMSecsSinceEpoch();
}

// Lines of an auto-saved file come many to a second with the same time text, and the locale's
// parser is slow (tens of microseconds a text): the last text is kept with what it read as.
struct LastRead {
    std::string text;
    std::optional<std::int64_t> value;
};

} // namespace

std::function<std::optional<std::int64_t>(std::string_view Gbk)> localeTimeReader() {
    auto last = std::make_shared<LastRead>();
    return [forms = LocaleForms(), last](std::string_view Gbk) {
        if (Gbk != last->text) {
            last->text = std::string(Gbk);
            last->value = parseLocaleDateTime(Gbk, forms);
        }
        return last->value;
    };
}
