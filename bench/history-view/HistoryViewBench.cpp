// Times the History page over a full history of 1000 entries, as a user meets it: the first paint of
// a new page, the repaint after one keystroke in the search field, each later turn of the event loop
// that lays out more rows, and the repaints of a scroll through the whole list. Runs offscreen unless a
// platform is named; prints percentiles per measure.
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include "Percentiles.h"
#include "app/controller/fake/FakeUiController.h"
#include "app/dashboard/HistoryPage.h"
#include "platform/fake/FakeAudioPlayer.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QList<pelm::HistoryEntry> fullHistory() {
    const QStringList apps{"Firefox", "Terminal", "Thunderbird", "Editor", "Chat"};
    const QStringList sources{"ptt", "handsFree", "wand"};
    const QString sentence =
        QStringLiteral("Please move the weekly review to Thursday and bring the latency figures ");
    QList<pelm::HistoryEntry> entries;
    const auto now = pelm::historyTime(std::chrono::system_clock::now());
    for (int i = 0; i < 1000; ++i) {
        pelm::HistoryEntry entry;
        entry.id = QUuid::createUuid();
        entry.text = sentence.repeated(1 + i % 4) + QString::number(i);
        entry.source = sources[i % sources.size()];
        if (i % 7 != 0) {
            entry.appName = apps[i % apps.size()];
        }
        if (i % 5 == 0) {
            entry.audioFilename = pelm::recordingFilename(entry.id);
        }
        entry.createdAt = now - std::chrono::minutes(37 * i);
        entries.append(entry);
    }
    return entries;
}

void report(const char* what, const std::vector<double>& values) {
    std::printf("%-16s %s (%zu runs)\n", what,
                pelm::bench::describePercentiles(values, {0.5, 0.9}, "ms", 2).c_str(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    pelm::FakeUiController controller;
    controller.setHistory(fullHistory());
    pelm::FakeAudioPlayer player;

    std::vector<double> construction;
    std::vector<double> firstPaint;
    std::vector<double> repaint;
    std::vector<double> layoutTurn;
    std::vector<double> keystroke;
    std::vector<double> scroll;
    for (int run = 0; run < 10; ++run) {
        const auto built = Clock::now();
        pelm::HistoryPage page(controller, player);
        page.resize(1000, 720);
        page.show();
        construction.push_back(millisecondsSince(built));
        QApplication::processEvents();
        page.repaint();
        firstPaint.push_back(millisecondsSince(built));
        const auto again = Clock::now();
        page.repaint();
        repaint.push_back(millisecondsSince(again));

        auto* search = page.findChild<QLineEdit*>(QStringLiteral("search"));
        search->setFocus();
        for (const QChar letter : QStringLiteral("review")) {
            const auto typed = Clock::now();
            QTest::keyClick(search, letter.toLatin1());
            QApplication::processEvents();
            page.repaint();
            keystroke.push_back(millisecondsSince(typed));
        }
        search->clear();
        QTest::keyClick(search, Qt::Key_Backspace);

        // The list lays out its rows in batches after the first frame: time each turn of the event
        // loop until the whole list is laid out (its last row has a place).
        QScrollBar* bar = page.listView()->verticalScrollBar();
        const QModelIndex lastRow = page.model().index(page.model().rowCount() - 1);
        for (int turns = 0; turns < 1000 && page.listView()->visualRect(lastRow).isEmpty(); ++turns) {
            const auto turn = Clock::now();
            QApplication::processEvents();
            layoutTurn.push_back(millisecondsSince(turn));
        }
        if (page.listView()->visualRect(lastRow).isEmpty()) {
            std::printf("the list was not laid out to its end\n");
            return 1;
        }
        const int step = page.listView()->viewport()->height() / 2;
        for (int position = 0; position <= bar->maximum(); position += step) {
            const auto moved = Clock::now();
            bar->setValue(position);
            page.listView()->viewport()->repaint();
            scroll.push_back(millisecondsSince(moved));
        }
    }
    std::printf("History page, %lld entries, %s platform\n",
                static_cast<long long>(controller.history().size()),
                qPrintable(QApplication::platformName()));
    report("first paint", firstPaint);
    report("  of it, build", construction);
    report("full repaint", repaint);
    report("search keystroke", keystroke);
    report("later layout turn", layoutTurn);
    report("scroll step", scroll);
    return 0;
}
