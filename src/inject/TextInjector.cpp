#include "inject/TextInjector.h"

#include <algorithm>

#include "core/Logging.h"
#include "inject/InjectionError.h"
#include "inject/TextUnits.h"

Q_DECLARE_LOGGING_CATEGORY(lcTextInjector)

namespace pelm {

namespace {

// The text of a strategy's failure as the injector records it.
QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const InjectionError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Whether `failure` is an InjectionError for which `holds` is true.
template <typename Predicate>
bool injectionErrorThat(const std::exception_ptr& failure, Predicate holds) {
    try {
        std::rethrow_exception(failure);
    } catch (const InjectionError& error) {
        return holds(error);
    } catch (...) {
        return false;
    }
}

// The strategy handed the text over without learning whether it arrived.
bool isUnconfirmed(const std::exception_ptr& failure) {
    return injectionErrorThat(failure, [](const InjectionError& error) {
        return error.kind() == InjectionError::Kind::deliveryUnconfirmed;
    });
}

// The text is to go nowhere else: the user is told.
bool isWithheld(const std::exception_ptr& failure) {
    return injectionErrorThat(
        failure, [](const InjectionError& error) { return error.kind() == InjectionError::Kind::withheld; });
}

// The target did not take what it was offered: it may be busy.
bool targetMayBeBusy(const std::exception_ptr& failure) {
    return injectionErrorThat(failure,
                              [](const InjectionError& error) { return error.targetDidNotTakeIt(); });
}

}  // namespace

TextInjector::TextInjector(InjectionDesktop desktop, OwnWindowText& ownWindow) {
    const auto copy = std::make_shared<ClipboardCopyInjectionStrategy>(desktop);
    strategies_ = {std::make_shared<ClipboardInjectionStrategy>(desktop, 200),
                   std::make_shared<AXInjectionStrategy>(desktop),
                   std::make_shared<KeystrokesInjectionStrategy>(desktop, 120), copy};
    ownWindowStrategies_ = {std::make_shared<OwnFieldInjectionStrategy>(ownWindow), copy};
}

TextInjector::TextInjector(Strategies strategies) : TextInjector(strategies, strategies) {}

TextInjector::TextInjector(Strategies forOtherApplications, Strategies forOwnWindow)
    : strategies_(std::move(forOtherApplications)), ownWindowStrategies_(std::move(forOwnWindow)) {}

Clock::Duration TextInjector::typingTime(const QString& text) const {
    Clock::Duration longest{};
    for (const Strategies* chain : {&strategies_, &ownWindowStrategies_}) {
        for (const auto& strategy : *chain) {
            longest = std::max(longest, strategy->typingTime(text));
        }
    }
    return longest;
}

std::optional<Clock::TimePoint> TextInjector::lastTyped() const {
    std::optional<Clock::TimePoint> latest;
    for (const Strategies* chain : {&strategies_, &ownWindowStrategies_}) {
        for (const auto& strategy : *chain) {
            const std::optional<Clock::TimePoint> typed = strategy->lastTyped();
            if (typed && (!latest || *typed > *latest)) {
                latest = typed;
            }
        }
    }
    return latest;
}

QCoro::Task<TextInjector::Outcome> TextInjector::inject(QString text, FocusSnapshot snapshot,
                                                        std::stop_token stop) const {
    text = withoutControlCharacters(text);
    // 1. Nothing to inject.
    if (text.isEmpty()) {
        co_return Outcome{QStringLiteral("noop"), {}};
    }
    const InjectionTurns::Turn turn = co_await turns_->next();
    // 2-3. Each strategy in order, one at a time, until one succeeds.
    Strategies chain = snapshot.isOfThisProcess() ? ownWindowStrategies_ : strategies_;
    QStringList failures;
    bool mayHaveArrived = false;
    for (auto next = chain.begin(); next != chain.end(); ++next) {
        const std::shared_ptr<const InjectionStrategy> strategy = *next;
        if (mayHaveArrived && strategy->reachesTarget()) {
            continue;
        }
        std::exception_ptr failure;
        try {
            co_await strategy->inject(text, snapshot, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            failures.append(strategy->name() + QStringLiteral(": ") + failureText(failure));
            if (isWithheld(failure)) {
                qCCritical(lcTextInjector).noquote() << QStringLiteral("injection withheld after: %1")
                                                            .arg(failures.join(QStringLiteral(", ")));
                std::rethrow_exception(failure);
            }
            mayHaveArrived = mayHaveArrived || isUnconfirmed(failure);
            // A busy target takes keys in order once it runs again, while an accessibility insertion may be
            // answered by a part of the application that is not the busy one, and never carried out: the
            // ways that queue in its input go first.
            if (targetMayBeBusy(failure)) {
                std::stable_partition(next + 1, chain.end(),
                                      [](const auto& later) { return later->queuesInTheTargetsInput(); });
            }
            continue;
        }
        if (!failures.isEmpty()) {
            qCCritical(lcTextInjector).noquote()
                << QStringLiteral("injection succeeded via '%1' after: %2")
                       .arg(strategy->name(), failures.join(QStringLiteral(", ")));
        }
        co_return Outcome{strategy->name(), failures};
    }
    // 4. Every strategy failed.
    throw InjectionError::allStrategiesFailed(failures);
}

}  // namespace pelm
