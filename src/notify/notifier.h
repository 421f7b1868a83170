#pragma once

#include <memory>
#include <variant>

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <state/state.h>

#include "chat/models.h"

namespace services {
class Notifications;
class WindowManager;
} // namespace services

/// The started notification service; numbers its notifications 1, 2, 3 …
/// so that none replaces another. A click brings the window forward.
class MiNotifier : public QObject {
    Q_OBJECT
  public:
    static inline const QString kTitle = QStringLiteral("미레온");

    static QCoro::Task<std::shared_ptr<MiNotifier>> start(services::Notifications* notifications,
                                                          services::WindowManager* windowManager);
    QCoro::Task<> show(QString body);
    [[nodiscard]] int shown() const { return counter_; }

  private:
    MiNotifier(services::Notifications& notifications, services::WindowManager& windowManager);

    services::Notifications& notifications_;
    services::WindowManager& windowManager_;
    int counter_ = 0;
};

/// The preview text of a message in a notification.
QString miPreview(const MiMessage& message);

/// Started only when the first notification is due.
extern const state::FutureProvider<std::shared_ptr<MiNotifier>> notifierProvider;
/// Watches the conversation and raises notifications of the partner's new
/// messages; no value of its own. The gate watches it once signed in.
extern const state::Provider<std::monostate> chatNotifyProvider;
