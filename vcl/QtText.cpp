/*
 * Converts between GBK bytes and Qt's Unicode strings by way of UTF-8, and measures and checks
 * texts by their GBK form.
 */
#include "QtText.h"

#include "gbk_text.h"

#include <QFile>
#include <algorithm>

QString toQt(const std::string& Gbk) {
    return QString::fromStdString(gbkToUtf8(Gbk));
}

std::string fromQt(const QString& Text) {
    return utf8ToGbk(Text.toStdString());
}

std::string fromQtAsSet(const QString& Shown, const std::string& SetGbk) {
    return Shown == toQt(SetGbk) ? SetGbk : fromQt(Shown);
}

std::u32string charactersNotInGbk(const QString& Text) {
    std::u32string found;
    // Most texts convert whole: then no character needs a conversion of its own.
    if (std::count(Text.cbegin(), Text.cend(), u'?') == std::ranges::count(fromQt(Text), '?'))
        return found;
    // A character that converts alone to exactly "?" is one GBK lacks; real question marks are
    // skipped.
    for (const char32_t code : Text.toUcs4())
        if (code != U'?' && found.find(code) == std::u32string::npos &&
            fromQt(QString::fromUcs4(&code, 1)) == "?")
            found += code;
    return found;
}

int gbkLength(const QString& Text) {
    return static_cast<int>(fromQt(Text).size());
}

QString pathToQt(const std::string& Path) {
    return QFile::decodeName(QByteArray::fromStdString(Path));
}
