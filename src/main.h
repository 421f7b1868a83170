#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <chrono>

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QRectF>

#include <services/platform_services.h>

class MiPendingWrites;
class MiTrackedSecureStore;
namespace state {
class Container;
}
class MiSingleInstance;
namespace supabase {
class Client;
}
class MiWindowPlace;

/// The app's entry: prepares the window, makes sure only one copy runs,
/// places and shows the window, connects to the backend and mounts the root.
/// Owns what lives for the whole run.
class MiStartup : public QObject {
    Q_OBJECT
  public:
    /// The collaborators of start-up, in the order they are called. Each is
    /// bound to the real component; tests replace single steps.
    struct Steps {
        std::function<QCoro::Task<bool>()> claim;
        std::function<std::optional<QRectF>()> saved;
        std::function<void()> startPlacement;
        std::function<QCoro::Task<>()> initBackend;
        std::function<void()> mountRoot;
    };

    static constexpr double kDefaultWidth = 420;
    static constexpr double kDefaultHeight = 760;
    static constexpr double kMinWidth = 340;
    static constexpr double kMinHeight = 480;
    /// How long quitting waits for writes in flight.
    static constexpr std::chrono::milliseconds kQuitWait{3000};

    explicit MiStartup(services::PlatformServices& platform, QObject* parent = nullptr);
    ~MiStartup() override;

    [[nodiscard]] Steps& steps() { return steps_; }
    /// The state container of the mounted root; null before mounting.
    [[nodiscard]] state::Container* container() const { return container_.get(); }

    /// Runs once per process.
    QCoro::Task<> main();
    /// Ends the app once the writes in flight have landed, waiting at most
    /// kQuitWait, with the window hidden meanwhile; the host calls it when a
    /// close ends the app and when the system asks the app to quit.
    QCoro::Task<> quit();
    [[nodiscard]] MiPendingWrites& pendingWrites() const { return *pending_; }

  private:
    QCoro::Task<> _initBackend();
    void _mount();

    services::PlatformServices& platform_;
    std::shared_ptr<MiPendingWrites> pending_;
    std::unique_ptr<MiTrackedSecureStore> trackedStore_;
    /// The host's plug-ins as the app sees them: keychain writes are counted.
    services::PlatformServices app_;
    bool quitting_ = false;
    Steps steps_;
    MiSingleInstance* singleInstance_;
    MiWindowPlace* windowPlace_ = nullptr;
    supabase::Client* supabase_ = nullptr; ///< a child; created once by initBackend
    std::unique_ptr<state::Container> container_;
    QFuture<void> shippedFonts_; ///< registered off the user-interface thread
};
