#pragma once

#include <functional>
#include <optional>

#include <QCoroTask>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QWidget;

namespace services {

/// Options applied once the window can be shown.
struct WindowOptions {
    enum class TitleBarStyle { Normal, Hidden };

    std::optional<QSizeF> size;
    bool center = false;
    std::optional<QSizeF> minimumSize;
    QString title;
    TitleBarStyle titleBarStyle = TitleBarStyle::Normal;
};

/// The app's one main window, in logical pixels and screen coordinates.
/// Queries and commands throw ServiceError when the platform refuses.
class WindowManager : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    virtual QCoro::Task<> ensureInitialized() = 0;
    /// Applies `options` when the window can be shown, then calls `onReady`
    /// without waiting for what it starts.
    virtual QCoro::Task<> waitUntilReadyToShow(WindowOptions options, std::function<void()> onReady) = 0;

    [[nodiscard]] virtual QRectF bounds() const = 0;
    virtual void setBounds(const QRectF& bounds) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void setTitle(const QString& title) = 0;
    /// The unread count on the app's icon (the Dock tile, a launcher that
    /// shows counts); 0 clears it. Does nothing where there is no such icon.
    virtual void setBadgeCount(int count) = 0;
    [[nodiscard]] virtual bool isVisible() const = 0;
    [[nodiscard]] virtual bool isMinimized() const = 0;
    [[nodiscard]] virtual bool isFocused() const = 0;

    /// While on, the close button sends closeRequested instead of closing.
    virtual void setPreventClose(bool prevent) = 0;
    [[nodiscard]] virtual bool isPreventClose() const = 0;
    /// Closes the window for good; the application ends with it.
    virtual void destroy() = 0;

    /// Puts the app's root view into the window, which takes ownership.
    virtual void setContent(QWidget* root) = 0;

  signals:
    void moved();
    void resized();
    void closeRequested();
    void focusChanged(bool focused);
};

} // namespace services
