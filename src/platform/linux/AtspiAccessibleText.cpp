#include "platform/linux/AtspiAccessibleText.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include "core/Logging.h"
#include "core/Sleep.h"

PELM_LOGGING_CATEGORY(lcAccessibleText, PELM_SUBSYSTEM_LIBRARY, "AccessibleText")

namespace pelm {

namespace {

// An insertion is a change that its application carries out when it runs, answer or not: it gets longer
// to answer than a question, since an unanswered one leaves open whether the text arrived.
constexpr int insertionTimeoutMs = 2'000;
// An insertion answered is read back from the field for up to this long: an application may answer before
// its field shows the text (Firefox's main process answers for a page that may be busy, and then never
// carries it out).
constexpr Clock::Duration insertionReadBackLimit = std::chrono::milliseconds(1500);
constexpr Clock::Duration insertionReadBackInterval = std::chrono::milliseconds(50);
// A busy application's late description is asked for again after these waits, doubling up to the longest.
constexpr Clock::Duration firstDescriptionRetry = std::chrono::milliseconds(250);
constexpr Clock::Duration longestDescriptionRetry = std::chrono::seconds(4);
// The connection is made once, at launch, when a busy session may still be starting its accessibility
// bus on demand: giving up there would leave accessibility insertion off until the next start.
constexpr int startCallTimeoutMs = 10'000;
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString editableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");
const QString applicationInterface = QStringLiteral("org.a11y.atspi.Application");
const QString applicationPath = QStringLiteral("/org/a11y/atspi/accessible/root");
constexpr std::uint32_t stateDefunct = 6;
constexpr std::uint32_t stateEditable = 7;
constexpr std::uint32_t stateReadOnly = 43;
constexpr std::uint32_t rolePasswordText = 40;
// A paragraph of a document (an office program's, a page's editable text): a selection over several
// paragraphs may leave the focused one, where the caret is, with none of it.
constexpr std::uint32_t roleParagraph = 73;

// No answer within the time-out: the peer is alive but busy (or stopped), and may answer a later call.
bool isLate(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ErrorMessage &&
           (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"));
}

std::optional<QDBusMessage> replyOnly(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return std::nullopt;
    }
    return reply;
}

bool hasState(const QList<std::uint32_t>& states, std::uint32_t state) {
    const auto word = static_cast<qsizetype>(state / 32);
    return word < states.size() && (states[word] & (1u << (state % 32))) != 0;
}

template <typename T>
std::optional<T> firstArgument(const std::optional<QDBusMessage>& reply) {
    if (!reply || reply->arguments().isEmpty()) {
        return std::nullopt;
    }
    const QVariant value = reply->arguments().constFirst();
    if (value.canConvert<QDBusArgument>()) {
        return qdbus_cast<T>(value.value<QDBusArgument>());
    }
    if (!value.canConvert<T>()) {
        return std::nullopt;
    }
    return value.value<T>();
}

// The value of a property read with org.freedesktop.DBus.Properties.Get; invalid when there is none.
QVariant variantArgument(const std::optional<QDBusMessage>& reply) {
    if (!reply || reply->arguments().isEmpty()) {
        return {};
    }
    return reply->arguments().constFirst().value<QDBusVariant>().variant();
}

// The length argument of InsertText. AT-SPI says characters, but Qt's adaptor takes that many UTF-16
// units, and the ATK bridge (GTK, Firefox) hands it on to ATK, whose unit is bytes of UTF-8: fewer would
// cut non-ASCII text while the call reports success. The byte count is never less than the other counts,
// so a toolkit we do not know gets it too.
int insertTextLength(const QString& text, const QString& toolkitName) {
    if (toolkitName.compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0) {
        return static_cast<int>(text.size());
    }
    return static_cast<int>(text.toUtf8().size());
}

// A method call on `element`.
template <typename... Arguments>
QDBusMessage request(const AccessibleElement& element, const QString& interface, const char* method,
                     Arguments... arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(element.service, element.path, interface, QString::fromLatin1(method));
    message.setArguments(QVariantList{QVariant::fromValue(arguments)...});
    return message;
}

}  // namespace

AtspiAccessibleText::AtspiAccessibleText(QDBusConnection sessionBus, Clock& clock)
    : sessionBus_(std::move(sessionBus)), clock_(clock), scope_(lcAccessibleText()) {}

AtspiAccessibleText::~AtspiAccessibleText() = default;

QCoro::Task<bool> AtspiAccessibleText::start() {
    // 1. Where the accessibility bus is.
    QDBusMessage addressCall =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage address = co_await sessionBus_.asyncCall(addressCall, startCallTimeoutMs);
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
        qCWarning(lcAccessibleText) << "no accessibility bus";
        co_return false;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().constFirst().toString(),
                                                        QStringLiteral("pelm-accessibility"));
    if (!bus.isConnected()) {
        qCWarning(lcAccessibleText) << "cannot connect to the accessibility bus";
        co_return false;
    }
    bus_ = bus;
    // 2. Listen for focus changes, then ask applications to report them.
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                QStringLiteral("StateChanged"), this, SLOT(onStateChanged(QDBusMessage)));
    QDBusMessage registration = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
    registration.setArguments({QStringLiteral("object:state-changed:focused"), QStringList(), QString()});
    const QDBusMessage registered = co_await bus.asyncCall(registration, startCallTimeoutMs);
    if (registered.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcAccessibleText) << "the accessibility registry refused the focus listener";
        co_return false;
    }
    co_return true;
}

std::optional<FocusedElement> AtspiAccessibleText::focusedElement() const {
    return focused_;
}

void AtspiAccessibleText::onStateChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // Only gaining the focus is reported reliably; the old element may never say it lost it.
    if (arguments.size() < 2 || arguments[0].toString() != QStringLiteral("focused") ||
        arguments[1].toInt() != 1) {
        return;
    }
    const AccessibleElement element{message.service(), message.path()};
    focused_ = FocusedElement{element, 0, false};
    scope_.launch(describe(element, ++generation_, scope_.stopToken()));
}

// What the focused element's application and the bus told about it.
struct AtspiAccessibleText::Description {
    std::optional<QDBusMessage> pid;
    std::optional<QDBusMessage> states;
    std::optional<QDBusMessage> interfaces;
    bool late = false;  // some answer did not come in time
};

QCoro::Task<> AtspiAccessibleText::describe(AccessibleElement element, std::uint64_t generation,
                                            std::stop_token stop) {
    // Stopped once this tracker is going away: nothing of it may be touched after a wait then.
    Clock::Duration retryWait = firstDescriptionRetry;
    for (;;) {
        const Description description = co_await askForDescription(element, stop);
        if (stop.stop_requested() || generation != generation_ || !focused_) {
            co_return;  // going away, or the focus moved on meanwhile
        }
        FocusedElement& focused = *focused_;
        if (const auto pid = firstArgument<std::uint32_t>(description.pid)) {
            focused.pid = static_cast<std::int32_t>(*pid);
        }
        const auto states = firstArgument<QList<std::uint32_t>>(description.states);
        const auto interfaces = firstArgument<QStringList>(description.interfaces);
        // Qt says a read-only line edit is editable too, and read-only beside it; its adaptor inserts all
        // the same.
        focused.editable = states && hasState(*states, stateEditable) && !hasState(*states, stateDefunct);
        focused.textSettable = states && hasState(*states, stateEditable) &&
                               !hasState(*states, stateReadOnly) && !hasState(*states, stateDefunct) &&
                               interfaces && interfaces->contains(editableTextInterface);
        if (!description.late) {
            co_return;
        }
        qCDebug(lcAccessibleText) << "the focused element's application answered late; asking again in"
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(retryWait).count()
                                  << "ms";
        const bool waited = co_await sleepFor(clock_, retryWait, stop);
        if (!waited || generation != generation_) {
            co_return;
        }
        retryWait = std::min(retryWait * 2, longestDescriptionRetry);
    }
}

QCoro::Task<AtspiAccessibleText::Description> AtspiAccessibleText::askForDescription(
    AccessibleElement element, std::stop_token stop) {
    QDBusMessage pidCall = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    pidCall.setArguments(QVariantList{element.service});
    const QDBusMessage pid = co_await call(pidCall);
    if (stop.stop_requested()) {
        co_return Description{};
    }
    const QDBusMessage states = co_await call(request(element, accessibleInterface, "GetState"));
    if (stop.stop_requested()) {
        co_return Description{};
    }
    const QDBusMessage interfaces = co_await call(request(element, accessibleInterface, "GetInterfaces"));
    co_return Description{replyOnly(pid), replyOnly(states), replyOnly(interfaces),
                          isLate(pid) || isLate(states) || isLate(interfaces)};
}

QCoro::Task<QDBusMessage> AtspiAccessibleText::call(QDBusMessage message, int timeoutMs) {
    if (!bus_) {
        co_return message.createErrorReply(QDBusError::Disconnected, QStringLiteral("no accessibility bus"));
    }
    const QDBusMessage reply = co_await bus_->asyncCall(message, timeoutMs);
    co_return reply;
}

QCoro::Task<std::optional<QDBusMessage>> AtspiAccessibleText::send(QDBusMessage message) {
    const QDBusMessage reply = co_await call(std::move(message));
    co_return replyOnly(reply);
}

QCoro::Task<AccessibleText::InsertResult> AtspiAccessibleText::replaceSelection(AccessibleElement element,
                                                                                QString text) {
    if (!bus_) {
        co_return noBus;
    }
    // 1. The selection, or else the caret.
    const auto selections =
        firstArgument<int>(co_await send(request(element, textInterface, "GetNSelections")));
    if (!selections) {
        co_return callFailed;
    }
    int start = 0;
    int end = 0;
    if (*selections > 0) {
        const std::optional<QDBusMessage> range =
            co_await send(request(element, textInterface, "GetSelection", 0));
        if (!range || range->arguments().size() < 2) {
            co_return callFailed;
        }
        start = range->arguments()[0].toInt();
        end = range->arguments()[1].toInt();
    } else {
        const std::optional<QDBusMessage> caret =
            co_await send(request(element, QStringLiteral("org.freedesktop.DBus.Properties"), "Get",
                                  textInterface, QStringLiteral("CaretOffset")));
        if (!variantArgument(caret).isValid()) {
            co_return callFailed;
        }
        start = end = variantArgument(caret).toInt();
    }
    // 2. Insert after the selection, then delete it: a failed insertion loses nothing of the user's.
    const AccessibleElement application{element.service, applicationPath};
    const std::optional<QDBusMessage> toolkit =
        co_await send(request(application, QStringLiteral("org.freedesktop.DBus.Properties"), "Get",
                              applicationInterface, QStringLiteral("ToolkitName")));
    const int length = insertTextLength(text, variantArgument(toolkit).toString());
    const QDBusMessage insertion = co_await call(
        request(element, editableTextInterface, "InsertText", end, text, length), insertionTimeoutMs);
    if (isLate(insertion)) {
        // Still queued for a busy application: it may insert the text whenever it runs again.
        qCWarning(lcAccessibleText) << "the insertion was not answered in time; it may still be carried out";
        co_return insertionUnconfirmed;
    }
    const auto inserted = firstArgument<bool>(replyOnly(insertion));
    if (!inserted) {
        co_return callFailed;
    }
    if (!*inserted) {
        co_return refused;
    }
    // 3. The answer alone does not show that the text is in: the field must show it where it went.
    const bool shown = co_await showsInsertedText(element, end, text);
    if (!shown) {
        qCWarning(lcAccessibleText) << "the insertion was answered, but the field does not show the text";
        co_return insertionUnconfirmed;
    }
    // The text is in: delivered, whatever becomes of the selection beside it (another way would deliver
    // it a second time).
    if (end > start) {
        const auto deleted = firstArgument<bool>(
            co_await send(request(element, editableTextInterface, "DeleteText", start, end)));
        if (!deleted || !*deleted) {
            qCWarning(lcAccessibleText) << "the text was inserted, but the selection it replaces was kept";
        }
    }
    co_return 0;
}

QCoro::Task<bool> AtspiAccessibleText::showsInsertedText(AccessibleElement element, int offset,
                                                         QString text) {
    // Its first line: an editor may make each line an element of its own. Offsets count characters, but
    // Qt's adaptor counts UTF-16 units: as many of those are asked for, never fewer than the characters.
    const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
    const int units = static_cast<int>(firstLine.size());
    const Clock::TimePoint deadline = clock_.now() + insertionReadBackLimit;
    while (true) {
        const auto shown = firstArgument<QString>(
            co_await send(request(element, textInterface, "GetText", offset, offset + units)));
        if (shown && shown->startsWith(firstLine)) {
            co_return true;
        }
        if (clock_.now() >= deadline) {
            co_return false;
        }
        [[maybe_unused]] const bool waited = co_await sleepFor(clock_, insertionReadBackInterval);
    }
}

QCoro::Task<SelectionProbe> AtspiAccessibleText::probeSelection() {
    if (!bus_ || !focused_) {
        co_return SelectionProbe{};
    }
    const AccessibleElement element = focused_->element;
    // Never read a password field.
    const auto role =
        firstArgument<std::uint32_t>(co_await send(request(element, accessibleInterface, "GetRole")));
    if (!role) {
        co_return SelectionProbe{};
    }
    if (*role == rolePasswordText) {
        co_return SelectionProbe{SelectionProbe::Kind::confirmedEmpty, {}};
    }
    const auto selections =
        firstArgument<int>(co_await send(request(element, textInterface, "GetNSelections")));
    if (!selections) {
        co_return SelectionProbe{};
    }
    const SelectionProbe nothingHere{
        *role == roleParagraph ? SelectionProbe::Kind::indeterminate : SelectionProbe::Kind::confirmedEmpty,
        {}};
    if (*selections < 1) {
        co_return nothingHere;
    }
    const std::optional<QDBusMessage> range =
        co_await send(request(element, textInterface, "GetSelection", 0));
    if (!range || range->arguments().size() < 2) {
        co_return SelectionProbe{SelectionProbe::Kind::rangeUnreadable, {}};
    }
    const int start = range->arguments()[0].toInt();
    const int end = range->arguments()[1].toInt();
    if (end <= start) {
        co_return nothingHere;
    }
    const auto text =
        firstArgument<QString>(co_await send(request(element, textInterface, "GetText", start, end)));
    if (!text || text->isEmpty()) {
        co_return SelectionProbe{SelectionProbe::Kind::rangeUnreadable, {}};
    }
    co_return SelectionProbe{SelectionProbe::Kind::text, *text};
}

}  // namespace pelm
