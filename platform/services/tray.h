#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

namespace services {

struct TrayMenuItem {
    QString key; ///< empty for a separator
    QString label;
    bool separator = false;
    bool enabled = true;
};

/// The menu-bar (tray) icon. Commands throw ServiceError on failure.
class Tray : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    /// False where the desktop has no tray to put an icon in.
    [[nodiscard]] virtual bool isAvailable() const = 0;
    virtual void setIcon(const QString& path, bool isTemplate) = 0;
    /// An icon drawn by the app (the unread badge over the usual image).
    virtual void setIconImage(const QImage& image, bool isTemplate) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setMenu(const QList<TrayMenuItem>& items) = 0;
    virtual void popUpMenu() = 0;
    /// A balloon or system message from the icon, where the desktop has no
    /// notification service of its own.
    virtual void showMessage(const QString& title, const QString& body) = 0;
    virtual void destroy() = 0;

  signals:
    void leftButtonDown();
    void rightButtonDown();
    void menuItemClicked(const QString& key);
    /// The user clicked the last message shown.
    void messageClicked();
};

} // namespace services
