// The window as the program shows it, pictured for `./dev run --screenshot FILE`: it asks for a
// reading, saves a PNG once the reply may have arrived, then closes the ordinary way so that
// cfg.ini is written. A message box (a port that cannot be opened, a bad interval) is pictured as
// it shows, over the window when the window is already up, and then answered as the operator would
// dismiss it, so the run always ends. Built beside the program, so it reads the same cfg.ini.
// Exit 0 only when the picture was written.
#include "run_main_window.h"

#include "Unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

constexpr int BoxSettleMs = 500; // a box is pictured once it has been up this long
constexpr int PollMs = 100;
constexpr int RequestAtMs = 500;  // after the window shows: ask for a reading
constexpr int PictureAtMs = 1500; // ... and picture it once the reply may have arrived
constexpr int RetryMs = 200;

void say(const QString& Text) {
    std::fprintf(stderr, "[screenshot] %s\n", Text.toLocal8Bit().constData());
}

class ScreenshotRun {
public:
    explicit ScreenshotRun(QString Path) : path(std::move(Path)) {}

    // From before the window is made: a box of the start-up shows before the window does.
    void watchForBoxes() {
        clock.start();
        // Owned by the application, so it goes before the event loop's machinery does.
        auto* poll = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, [this] { checkForBox(); });
        poll->start(PollMs);
    }

    void windowShown(TForm1& Form1) {
        QTimer::singleShot(RequestAtMs, [&Form1] {
            if (!QApplication::activeModalWidget() && Form1.Button6.Enabled())
                Form1.Button6.Click();
        });
        QTimer::singleShot(PictureAtMs, [this, &Form1] { finish(Form1); });
    }

    int exitCode() const {
        if (saved)
            return 0;
        say(attempted ? "the picture could not be written to " + path : "no picture was taken");
        return 1;
    }

private:
    void checkForBox() {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || !box->isVisible()) {
            seen = nullptr;
            return;
        }
        if (box != seen) {
            seen = box;
            seenAt = clock.elapsed();
            return;
        }
        if (clock.elapsed() - seenAt < BoxSettleMs)
            return;
        if (auto* message = qobject_cast<QMessageBox*>(box))
            say("a message box was showing: " + message->text());
        if (!attempted)
            save(box);
        dismiss(box);
        seen = nullptr;
    }

    // The harmless answer: the escape button (OK of a plain box, the do-nothing choice of a
    // question), else the default one, else the dialog's own rejection.
    static void dismiss(QWidget* Box) {
        if (auto* message = qobject_cast<QMessageBox*>(Box)) {
            if (QAbstractButton* button = message->escapeButton()) {
                button->click();
                return;
            }
            if (QAbstractButton* button = message->defaultButton()) {
                button->click();
                return;
            }
        }
        if (auto* dialog = qobject_cast<QDialog*>(Box)) {
            dialog->reject();
            return;
        }
        Box->close();
    }

    void finish(TForm1& Form1) {
        // A box still up is answered first; the window closes once it is gone.
        if (QApplication::activeModalWidget()) {
            QTimer::singleShot(RetryMs, [this, &Form1] { finish(Form1); });
            return;
        }
        if (!attempted)
            save(nullptr);
        Form1.Close();
    }

    // What the screen shows: every window that is up, the box (if any) painted last, over them.
    void save(QWidget* Box) {
        attempted = true;
        QList<QWidget*> shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != Box)
                shown.append(w);
        if (Box)
            shown.append(Box);
        QRect area;
        for (QWidget* w : shown)
            area |= w->geometry();
        if (area.isEmpty())
            return;
        QImage picture(area.size(), QImage::Format_RGB32);
        picture.fill(QColor(64, 64, 64));
        QPainter painter(&picture);
        for (QWidget* w : shown)
            painter.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
        painter.end();
        saved = picture.save(path, "PNG");
        if (saved)
            say("saved " + path);
    }

    QString path;
    QElapsedTimer clock;
    QWidget* seen = nullptr;
    qint64 seenAt = 0;
    bool attempted = false;
    bool saved = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    ScreenshotRun run(QFile::decodeName(argv[1]));
    runMainWindow(
        argc, argv,
        {[&run] { run.watchForBoxes(); }, [&run](TForm1& Form1) { run.windowShown(Form1); }});
    return run.exitCode();
}
