#include "qt_tray.h"

#include <QIcon>

QtTray::QtTray(QObject* parent) : Tray(parent) {}

QtTray::~QtTray() = default;

bool QtTray::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

QSystemTrayIcon& QtTray::icon() {
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                emit leftButtonDown();
            else if (reason == QSystemTrayIcon::Context)
                emit rightButtonDown();
        });
    }
    return *icon_;
}

void QtTray::setIcon(const QString& path, bool isTemplate) {
    QIcon image(path);
    image.setIsMask(isTemplate);
    icon().setIcon(image);
    icon().show();
}

void QtTray::setToolTip(const QString& text) { icon().setToolTip(text); }

void QtTray::setMenu(const QList<services::TrayMenuItem>& items) {
    auto menu = std::make_unique<QMenu>();
    for (const auto& item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        auto* action = menu->addAction(item.label);
        action->setEnabled(item.enabled);
        connect(action, &QAction::triggered, this, [this, key = item.key] { emit menuItemClicked(key); });
    }
    icon().setContextMenu(menu.get());
    menu_ = std::move(menu);
}

void QtTray::popUpMenu() {
    if (menu_ && icon_)
        menu_->popup(icon_->geometry().center());
}

void QtTray::destroy() {
    if (icon_)
        icon_->hide();
    icon_.reset();
    menu_.reset();
}
