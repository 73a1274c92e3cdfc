#pragma once
// Delivers a dictation's finished text to the application and element recorded at its start, trying the
// strategies in order until one succeeds. Our own window has strategies of its own: keys and pastes meant
// for another application would press its controls. One text at a time, in the order they came, each
// whole before the next begins. Copies share the strategies and that order.

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "inject/FocusSnapshot.h"
#include "inject/InjectionDesktop.h"
#include "inject/InjectionStrategies.h"
#include "inject/InjectionTurns.h"
#include "inject/OwnWindowText.h"

namespace pelm {

class TextInjector {
public:
    struct Outcome {
        QString strategy;       // the strategy that succeeded, or "noop" when there was nothing to inject
        QStringList fallbacks;  // "<name>: <error>" of each strategy that failed before it, in order

        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    using Strategies = std::vector<std::shared_ptr<const InjectionStrategy>>;

    // The application's order: for another application paste, accessibility, keystrokes, clipboard copy;
    // for our own window its focused field, else the clipboard copy.
    TextInjector(InjectionDesktop desktop, OwnWindowText& ownWindow);
    // `strategies` for every target.
    explicit TextInjector(Strategies strategies);
    TextInjector(Strategies forOtherApplications, Strategies forOwnWindow);

    const Strategies& strategies() const { return strategies_; }
    const Strategies& ownWindowStrategies() const { return ownWindowStrategies_; }

    // Throws InjectionError (allStrategiesFailed) when every strategy failed, or the one of a strategy that
    // withheld the text (it goes nowhere else: the user is told). Control characters other
    // than line feed and tab are dropped first. Begins once the injections asked for before have ended.
    // After a delivery that may still arrive (unconfirmed), only strategies that leave the text for the
    // user are tried: the text never arrives twice. After a paste its target did not take (a busy
    // application), the strategies whose input waits in the target's queue (keys) come first.
    [[nodiscard]] QCoro::Task<Outcome> inject(QString text, FocusSnapshot snapshot,
                                              std::stop_token stop = {}) const;

    // The longest a strategy takes to type `text` key by key once it has begun.
    Clock::Duration typingTime(const QString& text) const;
    // When a strategy last typed a character, if one ever did.
    std::optional<Clock::TimePoint> lastTyped() const;

private:
    Strategies strategies_;
    Strategies ownWindowStrategies_;
    std::shared_ptr<InjectionTurns> turns_ = std::make_shared<InjectionTurns>();
};

}  // namespace pelm
