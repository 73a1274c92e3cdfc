// A line edit in a process of its own that reports every key it receives, one line each on standard
// output: "ready <window id>" once shown, "focused" when it has the keyboard focus, then "press <X key
// code>" and "release <X key code>", "text <its whole text>" whenever the keys change its text, and
// "activated" or "deactivated" as Qt takes its window to gain or lose the focus (what assistive technology
// is told). The desktop tests check with it which keys reach other applications and what they type there.
#include <cstdio>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

class Witness final : public QLineEdit {
public:
    Witness() {
        setWindowTitle(QStringLiteral("key witness"));
        resize(200, 40);
        connect(this, &QLineEdit::textEdited, this,
                [](const QString& text) { say(QStringLiteral("text ") + text); });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        say(QStringLiteral("press %1").arg(event->nativeScanCode()));
        QLineEdit::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        say(QStringLiteral("release %1").arg(event->nativeScanCode()));
        QLineEdit::keyReleaseEvent(event);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::ActivationChange) {
            say(isActiveWindow() ? QStringLiteral("activated") : QStringLiteral("deactivated"));
        }
        QLineEdit::changeEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        say(QStringLiteral("focused"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Witness witness;
    witness.show();
    QTimer::singleShot(0, &witness, [&witness] { say(QStringLiteral("ready %1").arg(witness.winId())); });
    return app.exec();
}
