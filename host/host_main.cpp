#include "host_main.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <services/chosen_notifications.h>
#include <services/platform_services.h>
#include <services/tray_notifications.h>

#include "host_window.h"
#include "main.h"
#include "qt_notifications.h"
#include "qt_preferences.h"
#include "qt_secure_store.h"
#include "qt_tray.h"
#include "qt_window_manager.h"
#include "widgets/mi_mark.h"

int miRunHost(int argc, char* argv[], const std::function<void(QWidget& window)>& attach) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Mireon"));
    QApplication::setApplicationName(QStringLiteral("Mireon"));
    QApplication::setApplicationDisplayName(QStringLiteral("미레온"));
    QApplication::setDesktopFileName(QStringLiteral("mireon-desktop"));
    // Closing the window ends the app through start-up, which lets the
    // writes in flight land first.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(miMarkIcon());

    HostWindow window;
    QtWindowManager windowManager(window);
    QtPreferences preferences;
    QtSecureStore secureStore(QStringLiteral("Mireon"));
    QtTray tray;
    QtNotifications busNotifications;
    services::TrayNotifications trayNotifications(tray);
    services::ChosenNotifications notifications(&QtNotifications::serviceAnswers, busNotifications, trayNotifications);
    services::PlatformServices platform{windowManager, preferences, secureStore, tray, notifications};

    MiStartup startup(platform);
    QObject::connect(&window, &HostWindow::closed, &startup, [&startup] { startup.quit(); });
    if (attach)
        attach(window);
    QTimer::singleShot(0, &startup, [&startup] { startup.main(); });
    return QApplication::exec();
}
