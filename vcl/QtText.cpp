#include "QtText.h"

#include "gbk_text.h"

#include <QFile>

QString toQt(const std::string& Gbk) {
    return QString::fromStdString(gbkToUtf8(Gbk));
}

std::string fromQt(const QString& Text) {
    return utf8ToGbk(Text.toStdString());
}

std::string fromQtAsSet(const QString& Shown, const std::string& SetGbk) {
    return Shown == toQt(SetGbk) ? SetGbk : fromQt(Shown);
}

int gbkLength(const QString& Text) {
    return static_cast<int>(fromQt(Text).size());
}

QString pathToQt(const std::string& Path) {
    return QFile::decodeName(QByteArray::fromStdString(Path));
}

// A name the locale cannot decode (a folder named in GBK under a UTF-8 locale) is shown as its
// own bytes: GBK is the interface's text, so it reads as it was named.
std::string pathText(const std::string& Path) {
    const QString decoded = pathToQt(Path);
    if (QFile::encodeName(decoded).toStdString() != Path)
        return Path;
    return fromQt(decoded);
}
