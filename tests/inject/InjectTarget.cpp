// A window in a process of its own with a line edit, a text edit and a password field, for the desktop
// tests of injection and selection capture. It reads commands on standard input, one per line:
// "focus <field>", "set <field> <text>" (\n escaped as \\n), "select <field>" (selects all),
// "readonly <field>" (the user may read and select it, not change it); fields are
// "line", "text" and "password". It writes "ready <pid>" once shown, and after each change a line
// "state <json>" with each field's text, which one has the focus and where each field's centre is on the
// screen, and how often Ctrl+S saved. With "--slow-paste-ms N", Ctrl+V in the text edit waits N ms before it
// pastes, as a slow application would. With "--opaque-text" the fields are on the accessibility bus without
// their text, as in applications whose widgets do not expose it. With "--off-accessibility-bus" the window
// never joins the accessibility bus, as an application started before accessibility was switched on. With
// "--slow-selection-answers-ms N" it waits N ms before it answers each request for its selections' data,
// as a busy application would. With "--timestamp-answer refused|timestamp|malformed|zero" it answers a
// request for the moment it took PRIMARY (TIMESTAMP) itself, as some owners do: refused, of type TIMESTAMP
// rather than INTEGER, in 8-bit units, or as 0. With "--stall-on-first-change-ms N" the first change of the
// line edit keeps the application busy for N ms before it goes on (an insertion over the accessibility bus is
// answered only then). With "--ignore-paste" its fields take no Ctrl+V, as a field that pastes nothing. With
// "--follow-clipboard" it reads the text of each new clipboard content as it comes, as applications that
// keep a list of what was copied do, and writes "clipboard <text>" (\n escaped as \\n). With
// "--window-class none|empty|without-nul" its window's WM_CLASS is missing, empty, or one
// string without the NUL that ends the instance half, as some programs set it. With "--open-files N" it
// holds N more files open, as a browser or an office program with many tabs does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include <QAbstractNativeEventFilter>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <fcntl.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include "LineProcess.h"
#include "platform/linux/XcbConnection.h"

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

class SlowPaste final : public QObject {
public:
    explicit SlowPaste(int delayMs) : delayMs_(delayMs) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Paste)) {
                QThread::msleep(static_cast<unsigned long>(delayMs_));
            }
        }
        return false;
    }

private:
    int delayMs_;
};

// Swallows Ctrl+V.
class IgnoredPaste final : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        return event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste);
    }
};

// Holds each request for a selection's data back before Qt answers it.
class SlowSelectionAnswers final : public QAbstractNativeEventFilter {
public:
    explicit SlowSelectionAnswers(int delayMs) : delayMs_(delayMs) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType == "xcb_generic_event_t" &&
            (static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f) ==
                XCB_SELECTION_REQUEST) {
            QThread::msleep(static_cast<unsigned long>(delayMs_));
        }
        return false;
    }

private:
    int delayMs_;
};

// Answers a request for PRIMARY's TIMESTAMP as `answer` says, before Qt can.
class TimestampAnswers final : public QAbstractNativeEventFilter {
public:
    explicit TimestampAnswers(QString answer) : answer_(std::move(answer)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (eventType != "xcb_generic_event_t" || (event->response_type & 0x7f) != XCB_SELECTION_REQUEST) {
            return false;
        }
        const auto& request = *reinterpret_cast<const xcb_selection_request_event_t*>(event);
        xcb_connection_t* connection =
            qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        if (request.selection != XCB_ATOM_PRIMARY ||
            request.target != pelm::internAtom(connection, "TIMESTAMP")) {
            return false;
        }
        const std::uint32_t zero = 0;
        const std::uint32_t someMoment = 12345;
        if (answer_ == QLatin1String("timestamp")) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                pelm::internAtom(connection, "TIMESTAMP"), 32, 1, &someMoment);
        } else if (answer_ == QLatin1String("malformed")) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                XCB_ATOM_INTEGER, 8, 2, "\x01\x02");
        } else if (answer_ == QLatin1String("zero")) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                XCB_ATOM_INTEGER, 32, 1, &zero);
        }
        pelm::answerSelectionRequest(
            connection, request,
            answer_ == QLatin1String("refused") ? xcb_atom_t{XCB_ATOM_NONE} : request.property);
        return true;
    }

private:
    QString answer_;
};

// The value after `option` on the command line, 0 without one.
int numberAfter(const QStringList& arguments, const QString& option) {
    const qsizetype index = arguments.indexOf(option);
    return index >= 0 && index + 1 < arguments.size() ? arguments[index + 1].toInt() : 0;
}

class Target final : public QWidget {
public:
    Target(int slowPasteMs, int stallOnFirstChangeMs, bool ignoresPaste) {
        setWindowTitle(QStringLiteral("inject target"));
        password_.setEchoMode(QLineEdit::Password);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(&line_);
        layout->addWidget(&text_);
        layout->addWidget(&password_);
        resize(400, 300);
        if (slowPasteMs > 0) {
            slowPaste_ = std::make_unique<SlowPaste>(slowPasteMs);
            text_.installEventFilter(slowPaste_.get());
        }
        if (ignoresPaste) {
            line_.installEventFilter(&ignoredPaste_);
            text_.installEventFilter(&ignoredPaste_);
        }
        if (stallOnFirstChangeMs > 0) {
            connect(
                &line_, &QLineEdit::textChanged, this,
                [stallOnFirstChangeMs] { QThread::msleep(static_cast<unsigned long>(stallOnFirstChangeMs)); },
                Qt::SingleShotConnection);
        }
        connect(&line_, &QLineEdit::textChanged, this, &Target::report);
        connect(&text_, &QTextEdit::textChanged, this, &Target::report);
        connect(&password_, &QLineEdit::textChanged, this, &Target::report);
        connect(qApp, &QApplication::focusChanged, this, &Target::report);
        connect(&save_, &QShortcut::activated, this, [this] {
            ++saves_;
            report();
        });
    }

    void command(const QString& line) {
        const QString verb = line.section(QLatin1Char(' '), 0, 0);
        const QString field = line.section(QLatin1Char(' '), 1, 1);
        QString argument = line.section(QLatin1Char(' '), 2);
        argument.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        QWidget* widget = field == QStringLiteral("line")   ? static_cast<QWidget*>(&line_)
                          : field == QStringLiteral("text") ? static_cast<QWidget*>(&text_)
                                                            : static_cast<QWidget*>(&password_);
        if (verb == QStringLiteral("focus")) {
            activateWindow();
            widget->setFocus();
        } else if (verb == QStringLiteral("set")) {
            if (widget == &text_) {
                text_.setPlainText(argument);
            } else {
                static_cast<QLineEdit*>(widget)->setText(argument);
            }
        } else if (verb == QStringLiteral("readonly")) {
            if (widget == &text_) {
                text_.setReadOnly(true);
            } else {
                static_cast<QLineEdit*>(widget)->setReadOnly(true);
            }
        } else if (verb == QStringLiteral("select")) {
            if (widget == &text_) {
                text_.selectAll();
            } else {
                static_cast<QLineEdit*>(widget)->selectAll();
            }
        }
        report();
    }

    void report() {
        QString focus;
        if (line_.hasFocus()) {
            focus = QStringLiteral("line");
        } else if (text_.hasFocus()) {
            focus = QStringLiteral("text");
        } else if (password_.hasFocus()) {
            focus = QStringLiteral("password");
        }
        QJsonObject centres;
        for (const auto& [name, widget] : {std::pair{"line", static_cast<QWidget*>(&line_)},
                                           std::pair{"text", static_cast<QWidget*>(&text_)},
                                           std::pair{"password", static_cast<QWidget*>(&password_)}}) {
            const QPoint centre = widget->mapToGlobal(widget->rect().center());
            centres.insert(QLatin1String(name), QJsonArray{centre.x(), centre.y()});
        }
        const QJsonObject state{{QStringLiteral("line"), line_.text()},
                                {QStringLiteral("text"), text_.toPlainText()},
                                {QStringLiteral("focus"), focus},
                                {QStringLiteral("saves"), QString::number(saves_)},
                                {QStringLiteral("centres"), centres}};
        say(QStringLiteral("state ") +
            QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact)));
    }

private:
    QLineEdit line_;
    QTextEdit text_;
    QLineEdit password_;
    QShortcut save_{QKeySequence::Save, this};
    int saves_ = 0;
    std::unique_ptr<SlowPaste> slowPaste_;
    IgnoredPaste ignoredPaste_;
};

// Text fields as plain widgets: focus and role reach the accessibility bus, their text does not.
QAccessibleInterface* opaqueTextField(const QString& className, QObject* object) {
    if (className == QLatin1String("QLineEdit") || className == QLatin1String("QTextEdit")) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::EditableText);
    }
    return nullptr;
}

// Replaces `window`'s WM_CLASS as `how` says ("none", "empty", "without-nul").
void spoilWindowClass(xcb_window_t window, const QString& how) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    if (how == QStringLiteral("none")) {
        xcb_delete_property(connection, window, XCB_ATOM_WM_CLASS);
    } else {
        const QByteArray value = how == QStringLiteral("empty") ? QByteArray() : QByteArray("inject_target");
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(value.size()), value.constData());
    }
    xcb_flush(connection);
}

// Opens `count` more files, kept open until the process ends; the limit of open files raised for them.
void holdOpenFiles(int count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, limit.rlim_cur + static_cast<rlim_t>(count));
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (int opened = 0; opened < count; ++opened) {
        if (::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) {
            std::perror("inject_target: open");
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (std::find_if(argv, argv + argc, [](const char* argument) {
            return std::strcmp(argument, "--off-accessibility-bus") == 0;
        }) != argv + argc) {
        // Qt finds the accessibility bus through the session bus, or joins it when told to always.
        qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelm-inject-target");
    }
    QApplication app(argc, argv);
    holdOpenFiles(numberAfter(app.arguments(), QStringLiteral("--open-files")));
    if (app.arguments().contains(QStringLiteral("--opaque-text"))) {
        QAccessible::installFactory(opaqueTextField);
    }
    SlowSelectionAnswers slowAnswers(
        numberAfter(app.arguments(), QStringLiteral("--slow-selection-answers-ms")));
    if (app.arguments().contains(QStringLiteral("--slow-selection-answers-ms"))) {
        app.installNativeEventFilter(&slowAnswers);
    }
    const qsizetype timestampOption = app.arguments().indexOf(QStringLiteral("--timestamp-answer"));
    TimestampAnswers timestampAnswers(app.arguments().value(timestampOption + 1));
    if (timestampOption >= 0) {
        app.installNativeEventFilter(&timestampAnswers);
    }
    if (app.arguments().contains(QStringLiteral("--follow-clipboard"))) {
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [] {
            say(QStringLiteral("clipboard ") +
                QGuiApplication::clipboard()->text().replace(QLatin1Char('\n'), QStringLiteral("\\n")));
        });
    }
    Target target(numberAfter(app.arguments(), QStringLiteral("--slow-paste-ms")),
                  numberAfter(app.arguments(), QStringLiteral("--stall-on-first-change-ms")),
                  app.arguments().contains(QStringLiteral("--ignore-paste")));
    const qsizetype classOption = app.arguments().indexOf(QStringLiteral("--window-class"));
    if (classOption >= 0 && classOption + 1 < app.arguments().size()) {
        // Before the window is mapped, as such a program has it from the start.
        spoilWindowClass(static_cast<xcb_window_t>(target.winId()), app.arguments()[classOption + 1]);
    }
    target.show();

    const auto input =
        pelm::testing::readCommandLines([&target](const QString& line) { target.command(line); });
    QTimer::singleShot(0, &target,
                       [] { say(QStringLiteral("ready %1").arg(QCoreApplication::applicationPid())); });
    return app.exec();
}
