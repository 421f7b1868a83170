#pragma once

#include "../tray.h"
#include "call_log.h"

namespace services::fakes {

/// Records the icon, tooltip and menu; `fail` makes commands throw.
class FakeTray : public Tray {
    Q_OBJECT
  public:
    explicit FakeTray(CallLog* log = nullptr, QObject* parent = nullptr) : Tray(parent), log(log ? log : &ownLog) {}

    [[nodiscard]] bool isAvailable() const override { return available; }
    void setIcon(const QString& path, bool isTemplate) override;
    void setIconImage(const QImage& image, bool isTemplate) override;
    void setToolTip(const QString& text) override;
    void setMenu(const QList<TrayMenuItem>& items) override;
    void popUpMenu() override;
    void showMessage(const QString& title, const QString& body) override;
    void destroy() override;

    CallLog ownLog;
    CallLog* log;
    bool available = true;
    bool fail = false;
    bool destroyed = false;
    QString iconPath;
    QImage iconImage; ///< null while the icon comes from `iconPath`
    bool iconIsTemplate = false;
    QString toolTip;
    QList<TrayMenuItem> menu;
    struct Message {
        QString title;
        QString body;
    };
    QList<Message> messages;

  private:
    void _command(const QString& name);
};

} // namespace services::fakes
