/*
 * Backs the three modal dialogs with Qt's file and print dialogs. Each Execute first checks its
 * class's static test hook and, when one is installed, returns the hook's answer instead of
 * opening a window. Paths move between Qt strings and the file system's own bytes through QFile's
 * encodeName and decodeName. Filters go from the platform's bar-separated form to Qt's.
 */
#include "Dialogs.h"

#include "Form.h"
#include "Printer.h"
#include "QtText.h"

#include <QFile>
#include <QFileDialog>
#include <QPrintDialog>
#include <QStringList>

namespace {

// Function-local statics give one hook per dialog class, shared by every instance and built on
// first use.
TSaveDialog::TestHook& saveHook() {
    static TSaveDialog::TestHook installed;
    return installed;
}

TOpenDialog::TestHook& openHook() {
    static TOpenDialog::TestHook installed;
    return installed;
}

TPrintDialog::TestHook& printHook() {
    static TPrintDialog::TestHook installed;
    return installed;
}

QWidget* parentOf(TForm* Owner) {
    return Owner ? Owner->Widget() : nullptr;
}

// "Text files (*.txt)|*.txt|All|*.*" becomes Qt's "Text files (*.txt) (*.txt);;All (*.*)".
QString qtFilter(const std::string& Filter) {
    const QStringList parts = toQt(Filter).split(u'|');
    QStringList filters;
    // Only whole description and pattern pairs are taken, so a trailing description without a
    // pattern is dropped. A ';' between patterns becomes a blank, which is how Qt separates them.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(u';', u' ') +
                       u')';
    return filters.join(QStringLiteral(";;"));
}

} // namespace

TSaveDialog::TSaveDialog(TForm* Owner) : owner(Owner) {}

void TSaveDialog::SetFilter(const std::string& Gbk) {
    filter = Gbk;
}

void TSaveDialog::SetFileName(const std::string& Path) {
    fileName = Path;
}

bool TSaveDialog::Execute() {
    if (saveHook()) {
        const std::optional<std::string> chosen = saveHook()(filter);
        // A cancel from the hook leaves FileName as it was.
        if (chosen)
            fileName = *chosen;
        return chosen.has_value();
    }
    // No overwrite question: the caller decides what an existing file means.
    const QString chosen = QFileDialog::getSaveFileName(
        parentOf(owner), QString(), QFile::decodeName(fileName.c_str()), qtFilter(filter), nullptr,
        QFileDialog::DontConfirmOverwrite);
    // An empty result is Qt's cancel, and FileName keeps its previous value.
    if (chosen.isEmpty())
        return false;
    fileName = QFile::encodeName(chosen).toStdString();
    return true;
}

void TSaveDialog::setTestHook(TestHook Hook) {
    saveHook() = std::move(Hook);
}

TOpenDialog::TOpenDialog(TForm* Owner) : owner(Owner) {}

void TOpenDialog::SetFilter(const std::string& Gbk) {
    filter = Gbk;
}

bool TOpenDialog::Execute() {
    if (openHook()) {
        const std::optional<std::string> chosen = openHook()(filter);
        if (chosen)
            fileName = *chosen;
        return chosen.has_value();
    }
    const QString chosen = QFileDialog::getOpenFileName(
        parentOf(owner), QString(), QFile::decodeName(fileName.c_str()), qtFilter(filter));
    if (chosen.isEmpty())
        return false;
    fileName = QFile::encodeName(chosen).toStdString();
    return true;
}

void TOpenDialog::setTestHook(TestHook Hook) {
    openHook() = std::move(Hook);
}

TPrintDialog::TPrintDialog(TForm* Owner) : owner(Owner) {}

bool TPrintDialog::Execute() {
    if (printHook())
        return printHook()();
    // QPrintDialog writes the operator's choices into that device itself, so nothing is copied
    // back after exec.
    QPrintDialog dialog(&Printer()->device(), parentOf(owner));
    return dialog.exec() == QDialog::Accepted;
}

void TPrintDialog::setTestHook(TestHook Hook) {
    printHook() = std::move(Hook);
}
