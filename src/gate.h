#pragma once

#include <QPointer>
#include <QWidget>

namespace state {
class Container;
class WidgetWatcher;
} // namespace state

/// Decides what fills the window: loading, sign-in, the first-run PIN
/// setup, or the chat with the unlock screen laid over it while locked.
/// While locked the chat is disabled and hidden as well as covered: no key,
/// focus move, shortcut or click reaches it, and no accessibility tool reads
/// it, until the PIN is entered. Locking closes every other window of the app.
/// Watching the notifier and the tray once signed in is what starts them.
class MiGate : public QWidget {
    Q_OBJECT
  public:
    enum class Page { None, Loading, SignIn, PinSetup, Chat };

    explicit MiGate(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] Page page() const { return page_; }
    [[nodiscard]] bool lockShown() const { return lockOverlay_ != nullptr; }
    [[nodiscard]] QWidget* pageWidget() const { return pageWidget_; }
    [[nodiscard]] QWidget* lockOverlay() const { return lockOverlay_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _build(state::WidgetWatcher& watcher);
    void _showPage(Page page);
    void _showLock(bool locked);
    void _closeOtherWindows();

    state::Container& container_;
    state::WidgetWatcher* watcher_;
    Page page_ = Page::None;
    QWidget* pageWidget_ = nullptr;
    QWidget* lockOverlay_ = nullptr;
    QPointer<QWidget> focusBeforeLock_; // inside the chat, given back on unlock
};
