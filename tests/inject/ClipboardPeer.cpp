// Another application for the clipboard's desktop tests: it copies text or a picture, reads the clipboard
// as any Qt application would, and has a line edit that pastes late or never (as a busy application or a
// terminal). Commands on standard input, one per line:
//   "focus"                 activates the window and focuses the line edit anew;  "clear" empties it
//   "paste-delay <ms>"      Ctrl+V waits <ms> before it pastes;  "paste-off": Ctrl+V does nothing
//   "copy-text <text>"      "copy-image <width> <height>" (a noise picture that does not compress)
//   "read-text"             "read-image";  "read-text-after <ms>": reads the text <ms> from now
//   "freeze <ms>"           answers "freezing", then its event loop stands still for <ms> (a hung
//   application)
// Answers: "ready <pid>" once shown, "line <text>" after each change of the line edit, "fetched" each time
// another application fetches the copied text, "copied" or "copied <digest>",
// "text <text>" or "no-text", "image <width>x<height> <digest>" or "no-image" (digest: MD5 of the pixels).
#include <cstdio>

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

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
        } else if (verb == QStringLiteral("read-text")) {
            readText();
        } else if (verb == QStringLiteral("read-text-after")) {
            QTimer::singleShot(argument.toInt(), this, [] { readText(); });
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
    static void readText() {
        const QString text = QGuiApplication::clipboard()->text();
        say(text.isEmpty() ? QStringLiteral("no-text") : QStringLiteral("text ") + text);
    }

    QLineEdit line_;
    PasteHold hold_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Peer peer;
    peer.show();
    const auto input = pelm::testing::readCommandLines([&peer](const QString& line) { peer.command(line); });
    QTimer::singleShot(0, &peer,
                       [] { say(QStringLiteral("ready %1").arg(QCoreApplication::applicationPid())); });
    return app.exec();
}
