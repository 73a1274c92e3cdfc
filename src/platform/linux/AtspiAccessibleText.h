#pragma once
// The focused element and its text through AT-SPI, spoken over the accessibility bus with QtDBus. AT-SPI
// has no query for the focused element: this tracker asks applications to report focus changes
// (RegisterEvent) and keeps the last element that gained the focus, with its process and whether it
// takes inserted text. Every call has a short time-out, but for the connection made at launch and an
// insertion, whose application is given longer and which reports an answer it never got as such (and an
// answer while the field does not show the text, read back for a moment). An
// application too busy to describe its element in time is asked again, for as long as that element keeps
// the focus: otherwise a field focused once during a stall would stay "not settable" until the focus moves.
// Main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include "core/Clock.h"
#include "core/TaskScope.h"
#include "platform/AccessibleText.h"

namespace pelm {

class AtspiAccessibleText final : public QObject, public AccessibleText {
    Q_OBJECT

public:
    // `sessionBus`: where the accessibility bus is asked for (the desktop session's bus); `clock` paces the
    // questions asked again.
    explicit AtspiAccessibleText(QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                                 Clock& clock = SteadyClock::instance());
    ~AtspiAccessibleText() override;

    // Connects to the accessibility bus and starts tracking the focus; false when there is no bus.
    [[nodiscard]] QCoro::Task<bool> start();

    std::optional<FocusedElement> focusedElement() const override;
    [[nodiscard]] QCoro::Task<InsertResult> replaceSelection(AccessibleElement element,
                                                             QString text) override;
    [[nodiscard]] QCoro::Task<SelectionProbe> probeSelection() override;

    // Error codes of replaceSelection.
    static constexpr InsertResult noBus = -1;
    static constexpr InsertResult callFailed = -2;
    static constexpr InsertResult refused = -3;
    // How long a question to an application may take.
    static constexpr int defaultTimeoutMs = 300;

private slots:
    void onStateChanged(const QDBusMessage& message);

private:
    struct Description;

    // Describes the element that gained the focus, asking again while its application answers late.
    [[nodiscard]] QCoro::Task<> describe(AccessibleElement element, std::uint64_t generation,
                                         std::stop_token stop);
    [[nodiscard]] QCoro::Task<Description> askForDescription(AccessibleElement element, std::stop_token stop);
    // Whether the element shows `text` (its first line) from character `offset` on, within a short while.
    [[nodiscard]] QCoro::Task<bool> showsInsertedText(AccessibleElement element, int offset, QString text);
    // The reply to `message` on the accessibility bus, or the error (a time-out too); an error without a bus.
    [[nodiscard]] QCoro::Task<QDBusMessage> call(QDBusMessage message, int timeoutMs = defaultTimeoutMs);
    // The reply to `message` on the accessibility bus; none on an error or after the time-out.
    [[nodiscard]] QCoro::Task<std::optional<QDBusMessage>> send(QDBusMessage message);

    QDBusConnection sessionBus_;
    Clock& clock_;
    std::optional<QDBusConnection> bus_;
    std::optional<FocusedElement> focused_;
    std::uint64_t generation_ = 0;
    TaskScope scope_;
};

}  // namespace pelm
