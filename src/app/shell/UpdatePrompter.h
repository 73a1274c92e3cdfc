#pragma once
// UpdatePrompter: puts what the update checks find before the user, in the dialog of UpdateCheckDialog.h.
// Every check the user asked for ends in its dialog. An update that the daily check found by itself is
// shown the same way, but only once per version: a version already put before the user (by either kind of
// check) and declined is not offered again, after a restart neither; a newer one is. The newest version
// offered is kept in the user defaults.
//
// Main thread. The updater and the defaults must outlive it; each dialog is owned by `window` until it is
// closed.

#include <functional>

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "app/design/UserDefaults.h"
#include "app/shell/UpdaterController.h"

namespace pelm {

class UpdatePrompter : public QObject {
    Q_OBJECT

public:
    // `openPage` shows a download page (default: the user's browser).
    UpdatePrompter(UpdaterController& updater, UserDefaults& defaults, QWidget* window,
                   std::function<bool(const QUrl&)> openPage = {}, QObject* parent = nullptr);

private:
    void show(const UpdateCheckResult& result);
    void offerIfNew(const UpdateCheckResult& result);
    // Whether `version`, or a newer one, has been put before the user already.
    bool alreadyOffered(const QString& version) const;

    UserDefaults& defaults_;
    QPointer<QWidget> window_;
    std::function<bool(const QUrl&)> openPage_;
};

}  // namespace pelm
