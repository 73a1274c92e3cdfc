// Another application for the clipboard's desktop tests: it copies text or a picture, reads the clipboard
// as any Qt application would, and has a line edit that pastes late or never (as a busy application or a
// terminal). Commands on standard input, one per line:
//   "focus"                 activates the window and focuses the line edit anew;  "clear" empties it
//   "paste-delay <ms>"      Ctrl+V waits <ms> before it pastes;  "paste-off": Ctrl+V does nothing
//   "copy-text <text>"      "copy-image <width> <height>" (a noise picture that does not compress)
//   "read-text"             reads as a paste does (after an event newer than the command);  "read-image"
//   "read-text-after <ms>"  the same, <ms> from now
//   "follow"                reads the formats of each new clipboard content;  "follow-text": its text
//   "freeze <ms>"           answers "freezing", then its event loop stands still for <ms> (a hung
//   application)
//   "ask <target>"          asks for the clipboard's <target> on an X connection opened now (as a toolkit's
//                           second one): answers as "read-text" for UTF8_STRING, else "bytes <size>"
//   "read-text-child"       reads the text through a child process that exits (as programs that shell out do)
//   "run-in-a-session <sh>" runs the shell command <sh> as a child in a session of its own (as a program
//                           started from a terminal's shell), each line it prints answered as "child <line>"
//   "window"                answers "window <id>" (its top-level window)
//   "embed <id>"            takes the window <id> of another process into its own (as XEmbed does)
//   "name-pid <pid>"        its window names the process <pid> as its own (_NET_WM_PID)
// Answers: "ready <pid>" once shown, "line <text>" after each change of the line edit, "fetched" each time
// another application fetches the copied text, "formats <formats>" or "followed <text>" for each new
// clipboard content it follows, "copied" or "copied <digest>",
// "text <text>" or "no-text", "image <width>x<height> <digest>" or "no-image" (digest: MD5 of the pixels).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include "LineProcess.h"

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString digest(const QImage& image) {
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(pixels.constBits(), pixels.sizeInBytes()),
                                 QCryptographicHash::Md5)
            .toHex());
}

QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = 0xff000000u | (state >> 8);
        }
    }
    return image;
}

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    Owned<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The clipboard's `target` read on an X connection opened for it.
QByteArray askOnANewConnection(const QString& target) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t property = atom(connection, "PEER_TEXT");
    xcb_convert_selection(connection, window, atom(connection, "CLIPBOARD"),
                          atom(connection, target.toLatin1().constData()), property, XCB_CURRENT_TIME);
    xcb_flush(connection);
    QByteArray data;
    while (Owned<xcb_generic_event_t> event{xcb_wait_for_event(connection), &std::free}) {
        if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
            Owned<xcb_get_property_reply_t> reply(
                xcb_get_property_reply(
                    connection, xcb_get_property(connection, 1, window, property, XCB_ATOM_ANY, 0, 1 << 16),
                    nullptr),
                &std::free);
            if (reply) {
                data = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                  xcb_get_property_value_length(reply.get()));
            }
            break;
        }
    }
    xcb_disconnect(connection);
    return data;
}

// Copied text that says when another application fetches it (Qt asks for the data only to answer a fetch).
class AnnouncedText final : public QMimeData {
protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        say(QStringLiteral("fetched"));
        return QMimeData::retrieveData(mimeType, type);
    }
};

// Holds Ctrl+V back: for a while (a busy application) or for good (a terminal).
class PasteHold final : public QObject {
public:
    int delayMs = 0;
    bool never = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
            if (never) {
                return true;
            }
            QThread::msleep(static_cast<unsigned long>(delayMs));
        }
        return false;
    }
};

// Reads the clipboard's text as a paste does. Qt names the time of the last X event it saw in its request,
// and an owner tells a paste, which answers a key, by a time after that key: the read waits for an event
// of our own on the window (a property change, whose time Qt takes in) made after the command came.
class PasteRead final : public QAbstractNativeEventFilter {
public:
    explicit PasteRead(QWidget& window) : window_(window) {}

    // Reads once the event has come; `read` then runs on the event loop.
    void start(std::function<void()> read) {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11->connection();
        if (property_ == XCB_ATOM_NONE) {
            property_ = atom(connection, "PEER_PASTE_TIME");
            qApp->installNativeEventFilter(this);
        }
        pending_.push_back(std::move(read));
        // Appending nothing still makes the server tell of the change, with its time.
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window_.winId()),
                            property_, XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(connection);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (eventType == "xcb_generic_event_t" && (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == property_ &&
            !pending_.empty()) {
            // After Qt has handled the event, and taken its time in.
            QTimer::singleShot(0, &window_, std::move(pending_.front()));
            pending_.erase(pending_.begin());
        }
        return false;
    }

private:
    QWidget& window_;
    xcb_atom_t property_ = XCB_ATOM_NONE;
    std::vector<std::function<void()>> pending_;
};

class Peer final : public QWidget {
public:
    Peer() {
        setWindowTitle(QStringLiteral("clipboard peer"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(&line_);
        line_.installEventFilter(&hold_);
        resize(300, 80);
        connect(&line_, &QLineEdit::textChanged, this,
                [](const QString& text) { say(QStringLiteral("line ") + text); });
    }

    void command(const QString& line) {
        const QString verb = line.section(QLatin1Char(' '), 0, 0);
        const QString argument = line.section(QLatin1Char(' '), 1);
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (verb == QStringLiteral("focus")) {
            activateWindow();
            // Anew each time: a focus change that a listener missed is told again.
            line_.clearFocus();
            line_.setFocus();
        } else if (verb == QStringLiteral("clear")) {
            line_.clear();
        } else if (verb == QStringLiteral("paste-delay")) {
            hold_.delayMs = argument.toInt();
        } else if (verb == QStringLiteral("paste-off")) {
            hold_.never = true;
        } else if (verb == QStringLiteral("copy-text")) {
            auto* data = new AnnouncedText;
            data->setText(argument);
            clipboard->setMimeData(data);
            say(QStringLiteral("copied"));
        } else if (verb == QStringLiteral("copy-image")) {
            const QImage image = noise(argument.section(QLatin1Char(' '), 0, 0).toInt(),
                                       argument.section(QLatin1Char(' '), 1, 1).toInt());
            clipboard->setImage(image);
            say(QStringLiteral("copied ") + digest(image));
        } else if (verb == QStringLiteral("freeze")) {
            say(QStringLiteral("freezing"));
            QThread::msleep(argument.toULong());
        } else if (verb == QStringLiteral("follow")) {
            // As editors with a Paste button do: the formats of each new clipboard content are read at once.
            connect(clipboard, &QClipboard::dataChanged, this, [clipboard] {
                say(QStringLiteral("formats ") + clipboard->mimeData()->formats().join(QLatin1Char(' ')));
            });
        } else if (verb == QStringLiteral("follow-text")) {
            // As applications that keep a list of what was copied do: the text of each new clipboard content
            // is read at once.
            connect(clipboard, &QClipboard::dataChanged, this,
                    [clipboard] { say(QStringLiteral("followed ") + clipboard->text()); });
        } else if (verb == QStringLiteral("read-text")) {
            pasteRead_.start(readText);
        } else if (verb == QStringLiteral("ask")) {
            const QByteArray data = askOnANewConnection(argument);
            if (argument == QStringLiteral("UTF8_STRING")) {
                sayText(QString::fromUtf8(data));
            } else {
                say(QStringLiteral("bytes %1").arg(data.size()));
            }
        } else if (verb == QStringLiteral("read-text-child")) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-clipboard")});
            child.waitForFinished(30000);
            sayText(QString::fromUtf8(child.readAllStandardOutput()));
        } else if (verb == QStringLiteral("run-in-a-session")) {
            auto* child = new QProcess(this);
            connect(child, &QProcess::readyReadStandardOutput, this, [child] {
                while (child->canReadLine()) {
                    say(QStringLiteral("child ") + QString::fromUtf8(child->readLine()).trimmed());
                }
            });
            child->start(QStringLiteral("setsid"), {QStringLiteral("sh"), QStringLiteral("-c"), argument});
        } else if (verb == QStringLiteral("window")) {
            say(QStringLiteral("window %1").arg(winId()));
        } else if (verb == QStringLiteral("embed")) {
            QWindow* foreign = QWindow::fromWinId(static_cast<WId>(argument.toULongLong()));
            QWidget* container = QWidget::createWindowContainer(foreign, this);
            layout()->addWidget(container);
            container->show();
            sayOnceEmbedded(static_cast<xcb_window_t>(argument.toULongLong()));
        } else if (verb == QStringLiteral("name-pid")) {
            xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
            const std::uint32_t pid = argument.toUInt();
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(winId()),
                                atom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
            // Answered once the server has made the change: nobody reads the old name after the answer.
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            xcb_disconnect(connection);
            say(QStringLiteral("named"));
        } else if (verb == QStringLiteral("read-text-after")) {
            QTimer::singleShot(argument.toInt(), this, [this] { pasteRead_.start(readText); });
        } else if (verb == QStringLiteral("read-image")) {
            const QImage image = clipboard->image();
            say(image.isNull() ? QStringLiteral("no-image")
                               : QStringLiteral("image %1x%2 %3")
                                     .arg(image.width())
                                     .arg(image.height())
                                     .arg(digest(image)));
        }
    }

private:
    // Answers "embedded" once the server has `window` inside ours.
    void sayOnceEmbedded(xcb_window_t window) {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, window] {
            xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
            Owned<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
            xcb_disconnect(connection);
            if (tree && tree->parent != tree->root) {
                poll->deleteLater();
                poll->stop();
                say(QStringLiteral("embedded"));
            }
        });
        poll->start(20);
    }

    static void readText() { sayText(QGuiApplication::clipboard()->text()); }
    static void sayText(const QString& text) {
        say(text.isEmpty() ? QStringLiteral("no-text") : QStringLiteral("text ") + text);
    }

    QLineEdit line_;
    PasteHold hold_;
    PasteRead pasteRead_{*this};
};

}  // namespace

int main(int argc, char** argv) {
    // A child that reads the clipboard and exits.
    if (argc > 1 && std::strcmp(argv[1], "--print-clipboard") == 0) {
        QGuiApplication app(argc, argv);
        std::fputs(qPrintable(QGuiApplication::clipboard()->text()), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    Peer peer;
    peer.show();
    const auto input = pelm::testing::readCommandLines([&peer](const QString& line) { peer.command(line); });
    QTimer::singleShot(0, &peer,
                       [] { say(QStringLiteral("ready %1").arg(QCoreApplication::applicationPid())); });
    return app.exec();
}
