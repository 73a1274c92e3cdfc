/*
 * Turns the engine's events and their enums into text, which the engine's trace lines print. An
 * event is dispatched on its alternative, and a start or stop builds its text from the source's
 * name and the gesture's number.
 */
#include "hotkey/HotkeyEvents.h"

namespace pelm {

QString toString(SessionSource source) {
    switch (source) {
        case SessionSource::ptt:
            return QStringLiteral("ptt");
        case SessionSource::handsFree:
            return QStringLiteral("handsFree");
        case SessionSource::wand:
            return QStringLiteral("wand");
    }
    // Reached only by a value outside the enum, which gives a null QString.
    return {};
}

QString toString(SessionOwner owner) {
    switch (owner) {
        case SessionOwner::none:
            return QStringLiteral("none");
        case SessionOwner::ptt:
            return QStringLiteral("ptt");
        case SessionOwner::handsFree:
            return QStringLiteral("handsFree");
        case SessionOwner::wand:
            return QStringLiteral("wand");
    }
    return {};
}

QString toString(const HotkeyEvent& event) {
    // std::visit needs a call for each alternative of HotkeyEvent, so a new event type does not
    // compile until it is described here.
    struct Describe {
        QString operator()(const SessionStart& start) const {
            // GestureId is a scoped enum and does not convert to a number by itself, hence the
            // cast.
            return QStringLiteral("sessionStart(source: %1, gesture: %2)")
                .arg(toString(start.source))
                .arg(static_cast<qulonglong>(start.gesture));
        }
        QString operator()(const SessionStop& stop) const {
            return QStringLiteral("sessionStop(source: %1, gesture: %2)")
                .arg(toString(stop.source))
                .arg(static_cast<qulonglong>(stop.gesture));
        }
        QString operator()(const HandsFreeCanceled&) const { return QStringLiteral("handsFreeCanceled"); }
    };
    return std::visit(Describe{}, event);
}

}  // namespace pelm
