// A window in a process of its own that reports every key it receives, one line each on standard output:
// "ready <window id>" once shown, "focused" when it has the keyboard focus, then "press <X key code>" and
// "release <X key code>". The desktop tests check with it which keys reach other applications.
#include <cstdio>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

class Witness final : public QWidget {
public:
    Witness() {
        setWindowTitle(QStringLiteral("key witness"));
        setFocusPolicy(Qt::StrongFocus);
        resize(200, 100);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        say(QStringLiteral("press %1").arg(event->nativeScanCode()));
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        say(QStringLiteral("release %1").arg(event->nativeScanCode()));
    }
    void focusInEvent(QFocusEvent*) override { say(QStringLiteral("focused")); }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Witness witness;
    witness.show();
    QTimer::singleShot(0, &witness, [&witness] { say(QStringLiteral("ready %1").arg(witness.winId())); });
    return app.exec();
}
