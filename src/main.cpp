#include "main.h"

#include <QPointer>
#include <QtConcurrent>

#include <services/platform_services.h>
#include <services/window_manager.h>
#include <state/state.h>

#include "core/decode_limit.h"
#include "core/pending_writes.h"
#include "core/platform_provider.h"
#include "core/single_instance.h"
#include "core/supabase.h"
#include "core/tracked_secure_store.h"
#include "core/window_place.h"
#include "desktop_app.h"
#include "theme/mi_font.h"

MiStartup::MiStartup(services::PlatformServices& platform, QObject* parent)
    : QObject(parent), platform_(platform), pending_(std::make_shared<MiPendingWrites>()),
      trackedStore_(std::make_unique<MiTrackedSecureStore>(platform.secureStore, *pending_)),
      app_{platform.windowManager, platform.preferences, *trackedStore_, platform.tray, platform.notifications},
      singleInstance_(new MiSingleInstance(platform.windowManager, MiSingleInstance::kPort, this)) {
    miSetDecodeLimit();
    steps_.claim = [this] { return singleInstance_->claim(); };
    steps_.saved = [this] { return MiWindowPlace::saved(platform_.preferences); };
    steps_.startPlacement = [this] {
        windowPlace_ = new MiWindowPlace(platform_.windowManager, platform_.preferences, this);
        windowPlace_->start();
    };
    steps_.initBackend = [this] { return _initBackend(); };
    steps_.mountRoot = [this] { _mount(); };
}

MiStartup::~MiStartup() {
    shippedFonts_.waitForFinished();
    // The client keeps the counted keychain; it goes before the keychain does.
    container_.reset();
    delete supabase_;
}

QCoro::Task<> MiStartup::main() {
    QPointer<MiStartup> self(this);
    auto& windows = platform_.windowManager;
    // Reading the shipped font files is the longest step before the first
    // screen, and needs nothing of the steps that come before it: it runs
    // beside them, on the second core, and the root waits for it.
    shippedFonts_ = QtConcurrent::run([] { MiFont::loadShipped(); });

    co_await windows.ensureInitialized();
    if (!self)
        co_return;

    const bool mayRun = co_await steps_.claim();
    if (!self)
        co_return;
    if (!mayRun) {
        windows.destroy();
        co_return;
    }

    const std::optional<QRectF> saved = steps_.saved();

    services::WindowOptions options;
    options.size = saved ? saved->size() : QSizeF(kDefaultWidth, kDefaultHeight);
    options.center = !saved;
    options.minimumSize = QSizeF(kMinWidth, kMinHeight);
    options.title = QStringLiteral("미레온");
    options.titleBarStyle = services::WindowOptions::TitleBarStyle::Normal;

    // Named first: GCC 12 destroys a lambda temporary inside co_await twice.
    std::function<void()> onReady = [self, saved, &windows] {
        if (!self)
            return;
        if (saved)
            windows.setBounds(*saved);
        windows.show();
        windows.focus();
        self->steps_.startPlacement();
    };
    co_await windows.waitUntilReadyToShow(options, onReady);
    if (!self)
        co_return;

    co_await steps_.initBackend();
    if (!self)
        co_return;

    steps_.mountRoot();
}

QCoro::Task<> MiStartup::_initBackend() {
    if (supabase_)
        co_return;
    supabase_ = miCreateSupabase(&app_, this);
    co_await miInitSupabase(supabase_);
}

void MiStartup::_mount() {
    shippedFonts_.waitForFinished();
    // A start-up whose backend step was replaced (tests) still mounts a root
    // with a client: one that keeps its session in memory only.
    if (!supabase_) {
        supabase_ = miCreateSupabase(nullptr, this);
        miInitSupabase(supabase_);
    }
    std::vector<state::Override> overrides{platformProvider.overrideWithValue(&app_),
                                           supabaseProvider.overrideWithValue(supabase_),
                                           pendingWritesProvider.overrideWithValue(pending_)};
    container_ = std::make_unique<state::Container>(std::move(overrides));
    platform_.windowManager.setContent(new MiDesktopApp(*container_));
}

QCoro::Task<> MiStartup::quit() {
    if (quitting_)
        co_return;
    quitting_ = true;
    QPointer<MiStartup> self(this);
    auto& windows = platform_.windowManager;
    if (pending_->count() > 0) {
        // Gone from the screen at once, as the tray's quit does.
        try {
            windows.hide();
        } catch (...) {
        }
        co_await pending_->settle(kQuitWait);
        if (!self)
            co_return;
    }
    windows.destroy();
}
