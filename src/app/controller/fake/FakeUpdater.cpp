/*
 * Keeps the constructor and destructor out of line; the behaviour is inline in the class.
 */
#include "app/controller/fake/FakeUpdater.h"

namespace pelm {

FakeUpdater::FakeUpdater(QObject* parent) : UpdaterApi(parent) {}

FakeUpdater::~FakeUpdater() = default;

}  // namespace pelm
