/*
 * Stores the flag before emitting, so a slot that calls canCheckForUpdates() back already sees the
 * new value.
 */
#include "app/controller/UpdaterApi.h"

#include "app/controller/Observable.h"

namespace pelm {

UpdaterApi::UpdaterApi(QObject* parent) : QObject(parent) {}

UpdaterApi::~UpdaterApi() = default;

void UpdaterApi::setCanCheckForUpdates(bool canCheck) {
    if (replaceIfDifferent(canCheckForUpdates_, canCheck)) {
        emit canCheckForUpdatesChanged();
    }
}

}  // namespace pelm
