/*
 * Creates injection errors and turns them into text for the log and for the user. Each factory
 * sets the kind, fills the field that kind uses, if it has one, and calls described() last, which
 * stores the finished description for what(). The stored text is not refreshed afterwards, so a
 * field set after that call would be missing from it.
 */
#include "inject/InjectionError.h"

namespace pelm {

InjectionError InjectionError::unsupported(QString reason) {
    InjectionError error(Kind::unsupported);
    error.reason_ = std::move(reason);
    // described() returns a reference to the local; without the move the return would copy the
    // error.
    return std::move(error.described());
}

InjectionError InjectionError::axSetFailed(std::int32_t code) {
    InjectionError error(Kind::axSetFailed);
    error.code_ = code;
    return std::move(error.described());
}

InjectionError InjectionError::allStrategiesFailed(QStringList errors) {
    InjectionError error(Kind::allStrategiesFailed);
    error.errors_ = std::move(errors);
    return std::move(error.described());
}

InjectionError InjectionError::eventSourceUnavailable() {
    // The temporary lives until the return value has been built from it.
    return std::move(InjectionError(Kind::eventSourceUnavailable).described());
}

InjectionError InjectionError::eventCreationFailed() {
    return std::move(InjectionError(Kind::eventCreationFailed).described());
}

InjectionError InjectionError::deliveryUnconfirmed(QString reason) {
    InjectionError error(Kind::deliveryUnconfirmed);
    error.reason_ = std::move(reason);
    return std::move(error.described());
}

InjectionError InjectionError::withheld(QString sentence) {
    InjectionError error(Kind::withheld);
    error.reason_ = std::move(sentence);
    return std::move(error.described());
}

// Matches on the reason's text, so the thrower must pass this very constant; unsupported with
// reasonKeysHeld gives false.
bool InjectionError::targetDidNotTakeIt() const {
    return kind_ == Kind::unsupported && reason_ == QLatin1String(reasonPasteNotFetched);
}

QString InjectionError::description() const {
    // Without a default label, compilers can warn when a new kind has no case.
    switch (kind_) {
        case Kind::unsupported:
            return QStringLiteral("unsupported: ") + reason_;
        case Kind::axSetFailed:
            return QStringLiteral("AX set failed: ") + QString::number(code_);
        case Kind::allStrategiesFailed:
            // Errors "a" and "b" read "all strategies failed: a; b"; an empty list leaves the bare
            // prefix.
            return QStringLiteral("all strategies failed: ") + errors_.join(QStringLiteral("; "));
        case Kind::eventSourceUnavailable:
            return QStringLiteral("CGEventSource unavailable");
        case Kind::eventCreationFailed:
            return QStringLiteral("CGEvent creation failed");
        case Kind::deliveryUnconfirmed:
            return QStringLiteral("unconfirmed: ") + reason_;
        case Kind::withheld:
            return QStringLiteral("withheld: ") + reason_;
    }
    return {};
}

// Only withheld carries a sentence written for the user; the other kinds' details are technical
// and stay in description().
QString InjectionError::userMessage() const {
    if (kind_ == Kind::withheld) {
        return reason_;
    }
    return QStringLiteral("Text not inserted — see History");
}

// what() is noexcept and hands out a raw pointer, so its text must already exist as a member that
// lives as long as the error.
InjectionError& InjectionError::described() {
    what_ = description().toStdString();
    return *this;
}

}  // namespace pelm
