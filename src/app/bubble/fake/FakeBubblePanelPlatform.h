#pragma once
// The bubble's desktop in memory, for tests: whether the panel counts as on the active workspace is set
// by the test, and every call is counted or kept.

#include <QStringList>

#include "app/bubble/BubblePanelPlatform.h"

namespace pelm {

class FakeBubblePanelPlatform final : public BubblePanelPlatform {
    Q_OBJECT

public:
    using BubblePanelPlatform::BubblePanelPlatform;

    // While false, a panel counts as off the active workspace even when shown.
    void setOnActiveWorkspace(bool on) { onActiveWorkspace_ = on; }
    void setFrontApplicationName(QString name) { frontApplicationName_ = std::move(name); }

    int prepareCount() const { return prepares_; }
    int resetCount() const { return resets_; }
    QRect inputArea() const { return inputArea_; }
    QRegion outline() const { return outline_; }

    void prepare(QWidget&) override { ++prepares_; }
    void resetMembership(QWidget&) override { ++resets_; }
    bool isOnActiveWorkspace(const QWidget& panel) override;
    void setInputArea(QWidget&, const QRect& area) override { inputArea_ = area; }
    void setOutline(QWidget&, const QRegion& outline) override { outline_ = outline; }
    QString frontApplicationName() override { return frontApplicationName_; }

private:
    bool onActiveWorkspace_ = true;
    QString frontApplicationName_ = QStringLiteral("?");
    int prepares_ = 0;
    int resets_ = 0;
    QRect inputArea_;
    QRegion outline_;
};

}  // namespace pelm
