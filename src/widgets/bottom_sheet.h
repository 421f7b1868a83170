#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QPainterPath;
class QRectF;
class QVariantAnimation;

/// `r` with its two top corners rounded by `radius`: the outline of a panel
/// that rises from the bottom of the window.
[[nodiscard]] QPainterPath miTopRoundedRect(const QRectF& r, qreal radius);

/// A modal bottom sheet laid over the app: a dimming layer over the whole
/// window with a panel at the bottom (the theme's `sheet` colour, top corners
/// 30, a drag handle) holding one content view. Clicking the dimmed area or
/// pressing Escape dismisses it. It is a child of the app root rather than a
/// window of its own, so it opens without a nested event loop and moves with
/// the window.
class MiBottomSheet : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 640;
    static constexpr qreal kRadius = 30;
    static constexpr int kHandleArea = 22;

    /// Covers the app root above `context` (its window when there is none).
    explicit MiBottomSheet(QWidget* context);
    /// A sheet still open when it is destroyed finishes with nothing.
    ~MiBottomSheet() override;

    /// Places `content` in the panel; the sheet owns it.
    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return content_; }
    /// The panel at the bottom: drag handle and content.
    [[nodiscard]] QWidget* panel() const;

    /// Shows the sheet over its host and takes the keyboard.
    void open();
    /// Closes the sheet with `result`; later calls do nothing. The sheet
    /// deletes itself afterwards.
    void finish(const QVariant& result);
    /// Closes the sheet without a result.
    void dismiss() { finish({}); }
    [[nodiscard]] bool isFinished() const { return finished_; }

  signals:
    /// Exactly once: when the sheet is finished or dismissed, or destroyed
    /// while open (with nothing).
    void finished(const QVariant& result);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    class Panel;

    void _place();

    Panel* panel_;
    QWidget* content_ = nullptr;
    QVariantAnimation* slide_;
    QPointer<QWidget> previousFocus_;
    bool finished_ = false;
};

/// Waits for `sheet` to finish and gives its result; nothing (an invalid
/// QVariant) when the sheet is dismissed or destroyed with its host.
QCoro::Task<QVariant> miSheetResult(QPointer<MiBottomSheet> sheet);
