#include "Application.h"

#include "DateTimeText.h"
#include "Fonts.h"
#include "Form.h"
#include "MessageBox.h"
#include "QtText.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <exception>
#include <unistd.h>
#include <vector>

TApplication* Application = nullptr;

namespace {

// Qt must never see an exception leave an event handler; whatever the handlers' own guards do
// not cover ends here, in the error box, and the loop goes on.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* Receiver, QEvent* Event) override {
        try {
            return QApplication::notify(Receiver, Event);
        } catch (...) {
            showCurrentException();
            return false;
        }
    }

    static void showCurrentException() {
        try {
            throw;
        } catch (const std::exception& e) {
            ShowErrorBox(e.what());
        } catch (...) {
            ShowErrorBox("Unknown exception");
        }
    }
};

// On X the pictures go to the server through the connection rather than a shared memory segment:
// a changing caption repaints a few thousand pixels, and with shared memory the toolkit waits for
// a round trip to the server before each paint, which costs more than sending those pixels. A
// setting already in the environment is left to the toolkit as it is.
std::unique_ptr<QApplication> makeApplication(int& argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    return std::make_unique<GuardedApplication>(argc, argv);
}

// The program file's path as the kernel has it, byte for byte: a folder name that is not valid
// UTF-8 (a GBK name) must not be lost in a text conversion.
std::string programFilePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            break;
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
    // Without /proc, Qt's answer is the best there is.
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : qtApp(makeApplication(argc, argv)) {
    Application = this;
    // The main form ends the loop itself; dialogs and tool frames must not.
    qtApp->setQuitOnLastWindowClosed(false);
    exeName = programFilePath();
    title = titleFromProgramPath(exeName);
    installFontSubstitutions();
    loadFormatSettings();
}

TApplication::~TApplication() {
    Application = nullptr;
}

std::string TApplication::titleFromProgramPath(const std::string& Path) {
    QString name = QFileInfo(pathToQt(Path)).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return {};
    // The first letter keeps its case; only the rest is lowered.
    return fromQt(name.left(1) + name.mid(1).toLower());
}

std::string TApplication::ExeDir() const {
    const std::size_t slash = exeName.rfind('/');
    return slash == std::string::npos ? "./" : exeName.substr(0, slash + 1);
}

void TApplication::SetExeNameForTesting(const std::string& Path) {
    exeName = Path;
    title = titleFromProgramPath(Path);
}

int TApplication::Run() {
    running = true;
    const int code = qtApp->exec();
    running = false;
    return code;
}

void TApplication::Terminate() {
    if (terminating)
        return;
    terminating = true;
    // Tried again until it can be done: the loop of a dismissed box ends only once control
    // is back in it, and before Run there is no loop for the close to end.
    auto* retry = new QTimer(qtApp.get());
    retry->setInterval(10);
    QObject::connect(retry, &QTimer::timeout, retry, [this, retry] {
        if (closeMainFormNow())
            retry->deleteLater();
    });
    retry->start();
}

bool TApplication::closeMainFormNow() {
    if (QWidget* box = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(box))
            dialog->reject();
        else
            box->close();
        return false;
    }
    // Only from Run's own loop: a handler waiting in a box's loop must go on with the window
    // still there.
    if (!running || QThread::currentThread()->loopLevel() != 1)
        return false;
    if (!mainForm) {
        QCoreApplication::quit();
        return true;
    }
    mainForm->Close();
    // A close the form refused leaves the program as it was, boxes included.
    if (mainForm && mainForm->Visible())
        terminating = false;
    return true;
}

void TApplication::registerForm(TForm* Form) {
    if (!mainForm)
        mainForm = Form;
}

void TApplication::unregisterForm(TForm* Form) {
    if (mainForm == Form)
        mainForm = nullptr;
}

void TApplication::HandleException() {
    GuardedApplication::showCurrentException();
}

bool invokeGuarded(const std::function<void()>& Handler) {
    if (!Handler)
        return true;
    try {
        Handler();
        return true;
    } catch (...) {
        GuardedApplication::showCurrentException();
        return false;
    }
}

std::function<void(std::function<void()>)> mainThreadPoster() {
    return [](std::function<void()> Task) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app, [Task = std::move(Task)] { invokeGuarded(Task); }, Qt::QueuedConnection);
    };
}
