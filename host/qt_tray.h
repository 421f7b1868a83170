/*
 * Declares the tray icon over QSystemTrayIcon. _icon() makes it on the first call that needs it;
 * destroy() removes both the icon and the menu.
 */
#pragma once

#include <memory>

#include <QMenu>
#include <QSystemTrayIcon>

#include <services/tray.h>

/// The menu-bar (tray) icon over QSystemTrayIcon; created on first use.
class QtTray : public services::Tray {
    Q_OBJECT
  public:
    explicit QtTray(QObject* parent = nullptr);
    ~QtTray() override;

    [[nodiscard]] bool isAvailable() const override;
    void setIcon(const QString& path, bool isTemplate) override;
    void setIconImage(const QImage& image, bool isTemplate) override;
    void setToolTip(const QString& text) override;
    void setMenu(const QList<services::TrayMenuItem>& items) override;
    void popUpMenu() override;
    void showMessage(const QString& title, const QString& body) override;
    void destroy() override;

  private:
    QSystemTrayIcon& _icon();

    QSystemTrayIcon* icon_ = nullptr; // a child; destroy() deletes it
    // Owns the current context menu. setMenu() hands a new one to the icon before replacing this
    // one.
    std::unique_ptr<QMenu> menu_;
};
