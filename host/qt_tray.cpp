#include "qt_tray.h"

#include <QIcon>
#include <QImageReader>
#include <QPixmap>

#include <services/service_error.h>

namespace {
// A PNG read by Qt's own reader: given only a path, Qt first loads every
// installed image plugin (with its libraries) to ask whether it reads it.
QIcon iconFrom(const QString& path) {
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        return QIcon(path);
    QImageReader reader(path, QByteArrayLiteral("png"));
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}
} // namespace

QtTray::QtTray(QObject* parent) : Tray(parent) {}

QtTray::~QtTray() = default;

bool QtTray::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QSystemTrayIcon& QtTray::_icon() {
    if (!icon_) {
        icon_ = new QSystemTrayIcon(this);
        // A right click is not passed on: Qt opens the installed context menu
        // by itself on every platform, and opening it again here would show
        // it twice.
        connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                emit leftButtonDown();
        });
        connect(icon_, &QSystemTrayIcon::messageClicked, this, &Tray::messageClicked);
    }
    return *icon_;
}

void QtTray::setIcon(const QString& path, bool isTemplate) {
    QIcon image = iconFrom(path);
    image.setIsMask(isTemplate);
    _icon().setIcon(image);
    _icon().show();
}

void QtTray::setIconImage(const QImage& image, bool isTemplate) {
    QIcon icon(QPixmap::fromImage(image));
    icon.setIsMask(isTemplate);
    _icon().setIcon(icon);
    _icon().show();
}

void QtTray::setToolTip(const QString& text) {
    _icon().setToolTip(text);
}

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
    _icon().setContextMenu(menu.get());
    menu_ = std::move(menu);
}

void QtTray::popUpMenu() {
    if (menu_ && icon_)
        menu_->popup(icon_->geometry().center());
}

void QtTray::showMessage(const QString& title, const QString& body) {
    // A message needs a visible icon to come from; without one it is lost.
    if (!icon_ || !icon_->isVisible())
        throw services::ServiceError("no tray icon to show a message from");
    icon_->showMessage(title, body, icon_->icon());
}

void QtTray::destroy() {
    if (icon_)
        icon_->hide();
    delete icon_;
    icon_ = nullptr;
    menu_.reset();
}
