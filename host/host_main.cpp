#include "host_main.h"

#include <memory>

#include <QApplication>
#include <QCoroTask>
#include <QIcon>
#include <QTimer>

#include <services/chosen_notifications.h>
#include <services/platform_services.h>
#include <services/tray_notifications.h>

#include "app_events.h"
#include "app_menu.h"
#include "host_window.h"
#include "main.h"
#include "qt_preferences.h"
#include "qt_secure_store.h"
#include "qt_translation.h"
#include "qt_tray.h"
#include "qt_window_manager.h"
#include "widgets/mi_mark.h"

#if defined(Q_OS_MACOS)
#include "mac/mac_notifications.h"
#elif defined(MIREO_DBUS_NOTIFICATIONS)
#include "qt_notifications.h"
#endif

namespace {
// The platform's notification service, with whether it can be used here.
#if defined(Q_OS_MACOS)
using NativeNotifications = MacNotifications;
bool nativeAnswers() {
    return MacNotifications::available();
}
#elif defined(MIREO_DBUS_NOTIFICATIONS)
using NativeNotifications = QtNotifications;
bool nativeAnswers() {
    return QtNotifications::serviceAnswers();
}
#else
using NativeNotifications = services::TrayNotifications;
bool nativeAnswers() {
    return false;
}
#endif
} // namespace

int miRunHost(int argc, char* argv[], const std::function<void(QWidget& window)>& attach) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Mireon"));
    QApplication::setApplicationName(QStringLiteral("Mireon"));
    QApplication::setApplicationDisplayName(QStringLiteral("미레온"));
    QApplication::setApplicationVersion(QStringLiteral(MIREO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("mireon-desktop"));
    // Closing the window ends the app through start-up, which lets the
    // writes in flight land first.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(miMarkIcon());
    // Before any menu: the app menu takes its texts from it.
    hostInstallQtTranslation(&app);

    HostWindow window;
    QtWindowManager windowManager(window);
    QtPreferences preferences;
    QtSecureStore secureStore(QStringLiteral("Mireon"));
    QtTray tray;
    services::TrayNotifications trayNotifications(tray);
#if defined(Q_OS_MACOS) || defined(MIREO_DBUS_NOTIFICATIONS)
    NativeNotifications nativeNotifications;
#else
    NativeNotifications& nativeNotifications = trayNotifications;
#endif
    services::ChosenNotifications notifications(&nativeAnswers, nativeNotifications, trayNotifications);
    services::PlatformServices platform{windowManager, preferences, secureStore, tray, notifications};

    MiStartup startup(platform);
    // The quit waits for pending writes: its task is kept until it ends.
    const auto quit = [&startup] { QCoro::connect(startup.quit(), &startup, [] {}); };
    QObject::connect(&window, &HostWindow::closed, &startup, quit);
    // ⌘Q, the app menu's Quit, logging out and SIGTERM quit as the tray's
    // "완전히 끝내기" does; on macOS a Dock click brings the hidden window back.
    HostAppEvents appEvents(windowManager, quit, HostAppEvents::kReopenOnActivate);
#if defined(Q_OS_MACOS)
    HostAppMenu appMenu(window, windowManager);
#endif
    if (attach)
        attach(window);
    QTimer::singleShot(0, &startup, [&startup] { startup.main(); });
    return QApplication::exec();
}
