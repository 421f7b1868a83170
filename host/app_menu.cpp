#include "app_menu.h"

#include <QCoreApplication>
#include <QMenuBar>
#include <QMessageBox>

#include <services/window_manager.h>

#include "chat/widgets/bar_button.h"

HostAppMenu::HostAppMenu(QWidget& window, services::WindowManager& windows, QObject* parent)
    : QObject(parent), window_(window), windows_(windows), bar_(std::make_unique<QMenuBar>()) {
    auto* menu = bar_->addMenu(QStringLiteral("미레온"));
    about_ = menu->addAction(QStringLiteral("미레온 정보"));
    about_->setMenuRole(QAction::AboutRole);
    connect(about_, &QAction::triggered, this, &HostAppMenu::_showAbout);
    preferences_ = menu->addAction(QStringLiteral("설정…"));
    preferences_->setMenuRole(QAction::PreferencesRole);
    preferences_->setShortcut(QKeySequence::Preferences);
    connect(preferences_, &QAction::triggered, this, &HostAppMenu::_openSettings);
}

HostAppMenu::~HostAppMenu() = default;

void HostAppMenu::_bringForward() {
    try {
        windows_.show();
        windows_.focus();
    } catch (...) {
    }
}

void HostAppMenu::_showAbout() {
    const QString version = QCoreApplication::applicationVersion();
    QMessageBox::about(&window_, QStringLiteral("미레온 정보"),
                       version.isEmpty() ? QStringLiteral("미레온") : QStringLiteral("미레온 %1").arg(version));
}

void HostAppMenu::_openSettings() {
    _bringForward();
    for (auto* button : window_.findChildren<MiBarButton*>()) {
        // Disabled under the unlock screen, which covers the chat.
        if (button->icon() == MiBarButton::Icon::settings && button->isVisible() && button->isEnabled()) {
            button->click();
            return;
        }
    }
}
