#pragma once
// FakeUpdater: the update controller in memory. `canCheckForUpdates` is set by the test, a check only
// counts itself, and the automatic-check setting is a plain flag (off by default).

#include "app/controller/UpdaterApi.h"

namespace pelm {

class FakeUpdater final : public UpdaterApi {
    Q_OBJECT

public:
    explicit FakeUpdater(QObject* parent = nullptr);
    ~FakeUpdater() override;

    using UpdaterApi::setCanCheckForUpdates;

    int checkCount() const noexcept { return checks_; }

    void checkForUpdates() override { ++checks_; }
    bool automaticallyChecksForUpdates() const override { return automaticChecks_; }
    void setAutomaticallyChecksForUpdates(bool on) override { automaticChecks_ = on; }

private:
    int checks_ = 0;
    bool automaticChecks_ = false;
};

}  // namespace pelm
