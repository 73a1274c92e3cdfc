/*
 * Passes clipboard calls on to Qt's application clipboard and keeps two running counters beside
 * it: changes, raised by a signal handler, and data fetches, raised by the mime data object that
 * offerText() hands over. What save() returns can be given back to restore(), empty contents
 * included. Only ownerPid() goes past Qt, asking the X server who holds the selection.
 */
#include "platform/linux/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <unistd.h>

#include "platform/linux/QtX11Display.h"
#include "platform/linux/XcbConnection.h"

namespace pelm {

namespace {

// Our offered text; counts each time another application asks for its data. Qt asks the mime data only
// to answer a request for the data itself, not for the list of formats.
class FetchCountingMimeData final : public QMimeData {
public:
    explicit FetchCountingMimeData(std::shared_ptr<std::uint64_t> fetches) : fetches_(std::move(fetches)) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        ++*fetches_;
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    // Shared with QtClipboard: Qt owns this object once it is on the clipboard and decides when to
    // delete it, so the counter must outlive whichever of the two goes first.
    std::shared_ptr<std::uint64_t> fetches_;
};

}  // namespace

QtClipboard::QtClipboard() {
    changed_ =
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [this](QClipboard::Mode mode) {
            // X11 also has a primary selection, which changes when text is merely marked; counting
            // it would report clipboard changes that never took place.
            if (mode == QClipboard::Clipboard) {
                ++changes_;
            }
        });
}

QtClipboard::~QtClipboard() {
    // The lambda holds a bare `this` and was connected without a context object, so Qt would go on
    // calling it after this object is gone.
    QObject::disconnect(changed_);
}

ClipboardContents QtClipboard::save() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr) {
        return {};
    }
    ClipboardItem item;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        // A format can be listed and still yield no data. A null array is dropped, while one that
        // is empty but not null is kept.
        if (!bytes.isNull()) {
            item.emplace_back(format, bytes);
        }
    }
    if (item.empty()) {
        return {};
    }
    return {std::move(item)};
}

void QtClipboard::restore(const ClipboardContents& contents) {
    // save() returns empty contents for an empty clipboard, so putting that state back means
    // clearing.
    if (contents.empty()) {
        clear();
        return;
    }
    auto* data = new QMimeData;
    // An X11 clipboard holds one item: the first one's formats are what can be put back.
    for (const auto& [format, bytes] : contents.front()) {
        data->setData(format, bytes);
    }
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void QtClipboard::offerText(const QString& text) {
    auto* data = new FetchCountingMimeData(fetches_);
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void QtClipboard::clear() {
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

std::optional<QString> QtClipboard::text() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText()) {
        return std::nullopt;
    }
    return data->text();
}

std::optional<std::int32_t> QtClipboard::ownerPid() const {
    // Answered without the X server, so this case also works when Qt does not run on X11.
    if (QGuiApplication::clipboard()->ownsClipboard()) {
        return static_cast<std::int32_t>(::getpid());
    }
    const std::optional<QtX11Display> x11 = qtX11Display();
    if (!x11) {
        return std::nullopt;
    }
    const xcb_atom_t clipboard = internAtom(x11->connection, "CLIPBOARD");
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        x11->connection, xcb_get_selection_owner(x11->connection, clipboard), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    return windowPid(*x11, owner->owner);
}

}  // namespace pelm
