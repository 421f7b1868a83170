#pragma once

#include <chrono>

#include <QList>
#include <QString>
#include <QUrl>

namespace services {
class SecureStore;
class Preferences;
} // namespace services

namespace supabase {

using namespace std::chrono_literals;

/// Timing of the realtime socket; the defaults are realtime-js's.
struct RealtimeOptions {
    std::chrono::milliseconds heartbeatInterval = 25s;
    /// Join and leave replies, and heartbeat replies within one interval.
    std::chrono::milliseconds timeout = 10s;
    /// Socket reconnect and channel rejoin delays; the last one repeats.
    QList<std::chrono::milliseconds> retryDelays = {1s, 2s, 5s, 10s};
};

/// Settings of one client.
struct ClientOptions {
    /// The project URL, e.g. https://abcd.supabase.co.
    QUrl url;
    /// The publishable key, sent with every call.
    QString key;
    QString schema = QStringLiteral("public");
    /// Refresh the access token before it expires.
    bool autoRefresh = true;
    /// Where the session is kept; the preferences only when the secure store
    /// fails. Neither: the session lives in memory only.
    services::SecureStore* secureStore = nullptr;
    services::Preferences* preferences = nullptr;
    /// The refresh ticker's period; it refreshes when fewer than three ticks remain.
    std::chrono::milliseconds refreshTick = 30s;
    /// Refresh on demand when the token expires within this margin.
    std::chrono::seconds expiryMargin = 90s;
    /// Inactivity limit of every HTTP transfer.
    std::chrono::milliseconds transferTimeout = 60s;
    RealtimeOptions realtime;
};

/// `path` (e.g. "/rest/v1") below the project URL, whether or not that URL
/// ends in slashes; no query or fragment.
[[nodiscard]] inline QUrl projectEndpoint(QUrl url, const QString& path) {
    auto base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace supabase
