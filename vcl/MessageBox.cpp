/*
 * Shows messages, errors and questions as modal boxes titled with the application's title and
 * parented to the active window. Each entry point tries the test sink first, then the terminating
 * case (text to standard error), and only then opens a box.
 */
#include "MessageBox.h"

#include "Application.h"
#include "QtText.h"

#include "gbk_text.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

namespace {

struct TestHooks {
    TMessageSink sink;
    TQuestionAnswerer answerer;
};

// Created on first use and kept for the program's life; setMessageSinkForTesting replaces sink and
// answerer together.
TestHooks& hooks() {
    static TestHooks installed;
    return installed;
}

QString title() {
    return Application ? toQt(Application->Title()) : QString();
}

// While the program closes on a signal nobody may be there to answer a box (a logout): its text
// goes to standard error and the close goes on.
bool passedOnWhileTerminating(const std::string& Gbk) {
    if (!Application || !Application->Terminating())
        return false;
    const std::string text = gbkToUtf8(Gbk) + '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    return true;
}

void show(TMessageKind Kind, const std::string& Gbk) {
    if (hooks().sink) {
        hooks().sink(Kind, Gbk);
        return;
    }
    if (passedOnWhileTerminating(Gbk))
        return;
    QMessageBox box(Kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    title(), toQt(Gbk), QMessageBox::Ok, QApplication::activeWindow());
    // Plain text, so a message holding angle brackets is shown as written rather than taken for
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void ShowMessage(const std::string& Gbk) {
    show(TMessageKind::Message, Gbk);
}

void ShowErrorBox(const std::string& Gbk) {
    show(TMessageKind::Error, withFullStop(Gbk));
}

int ShowQuestion(const std::string& Gbk, const std::vector<std::string>& Buttons) {
    // With no buttons this is -1, and every return path then gives -1.
    const int last = static_cast<int>(Buttons.size()) - 1;
    if (hooks().sink) {
        hooks().sink(TMessageKind::Question, Gbk);
        return hooks().answerer ? hooks().answerer(Gbk, Buttons) : last;
    }
    if (passedOnWhileTerminating(Gbk))
        return last;
    QMessageBox box(QMessageBox::Question, title(), toQt(Gbk), QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> pushed;
    for (const std::string& caption : Buttons)
        pushed.push_back(box.addButton(toQt(caption), QMessageBox::ActionRole));
    // The guard matters because pushed.back() on an empty list would be undefined.
    if (last >= 0) {
        box.setDefaultButton(pushed.back());
        box.setEscapeButton(pushed.back());
    }
    box.exec();
    // If no added button matches the clicked one, the last index is returned.
    for (int i = 0; i <= last; ++i)
        if (box.clickedButton() == pushed[static_cast<std::size_t>(i)])
            return i;
    return last;
}

std::string withFullStop(const std::string& Gbk) {
    // The byte is compared unsigned, so a GBK character's trail byte counts as above '.'. For
    // example, "Done" becomes "Done.", while "Done." and "Done!" stay as they are, because '!'
    // lies below '.'.
    if (!Gbk.empty() && static_cast<unsigned char>(Gbk.back()) > '.')
        return Gbk + '.';
    return Gbk;
}

void setMessageSinkForTesting(TMessageSink Sink, TQuestionAnswerer Answerer) {
    hooks() = {std::move(Sink), std::move(Answerer)};
}
