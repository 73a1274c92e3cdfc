#pragma once
// UpdaterApi: what the settings screen and the application menu use of the software-update controller.
// Main thread only.
//
// `canCheckForUpdates` is observable (false at start, one change signal that fires only on a real
// change): whether a check started by the user can begin now. The automatic-check setting belongs to the
// updater; it is read and written through this interface with no logic of its own and notifies nobody.

#include <QObject>

namespace pelm {

class UpdaterApi : public QObject {
    Q_OBJECT

public:
    explicit UpdaterApi(QObject* parent = nullptr);
    ~UpdaterApi() override;

    bool canCheckForUpdates() const noexcept { return canCheckForUpdates_; }

    // Starts a check the user asked for; the updater reports its outcome itself.
    virtual void checkForUpdates() = 0;

    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;

signals:
    void canCheckForUpdatesChanged();

protected:
    void setCanCheckForUpdates(bool canCheck);

private:
    bool canCheckForUpdates_ = false;
};

}  // namespace pelm
