#include "locale_time.h"

#include "DateTimeText.h"
#include "QtText.h"

#include <QLocale>

namespace {

// A two-digit year reads as 19yy; the records are of this century.
QDateTime withCenturyOfRecords(QDateTime Value, const QString& DateFormat) {
    if (Value.isValid() && !DateFormat.contains(QStringLiteral("yyyy")) &&
        Value.date().year() < 2000)
        Value = Value.addYears(100);
    return Value;
}

} // namespace

std::optional<std::int64_t> readLocaleDateTime(std::string_view Gbk) {
    const QString text = toQt(std::string(Gbk)).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QLocale locale;
    const QString date = QString::fromStdString(shortDateFormat());
    const QString time = QString::fromStdString(longTimeFormat());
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
