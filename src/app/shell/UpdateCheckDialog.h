#pragma once
// The small dialog that tells the outcome of an update check (see UpdatePrompter.h): up to date, an update
// with a button that opens its download page, or why the check failed.

#include <functional>
#include <memory>

#include <QMessageBox>
#include <QUrl>

#include "app/shell/UpdaterController.h"

namespace pelm {

// `openPage` shows the download page (default: the user's browser). The dialog is not shown yet.
std::unique_ptr<QMessageBox> makeUpdateCheckDialog(const UpdateCheckResult& result, QWidget* parent = nullptr,
                                                   std::function<bool(const QUrl&)> openPage = {});

}  // namespace pelm
