#pragma once

#include <QPointer>
#include <QWidget>

namespace ui {

/// A modal layer inside a window: it covers its host widget (and follows its
/// size), dims it, and holds one panel in the middle. Escape or a click beside
/// the panel closes it. While it is open, keyboard focus and the host's
/// shortcuts stay inside the layer. Being a child of the host rather than a
/// window of its own, it goes under whatever the host's parent lays over the
/// host (a lock screen), and it never runs an event loop of its own.
class OverlayDialog : public QWidget {
    Q_OBJECT
  public:
    explicit OverlayDialog(QWidget* host);

    /// The panel is at most `maxSize` (an empty size: as large as allowed)
    /// and stays at least `margin` from the host's edges.
    void setPanelRule(QSize maxSize, int margin);
    /// Where the children of the dialog go; transparent, the layer paints it.
    [[nodiscard]] QWidget* panel() const { return panel_; }
    [[nodiscard]] QRect panelRect() const;

    /// Shows the layer over the host and moves the focus into it.
    virtual void open();
    [[nodiscard]] bool isOpen() const { return open_; }
    /// Hides the layer, gives the focus back, emits closed() once and deletes
    /// the layer on the next turn.
    void dismiss();

  signals:
    void closed();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    /// Paints the dimming around the panel; subclasses paint the panel too.
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    QWidget* panel_;
    QSize maxSize_;
    int margin_ = 0;
    bool open_ = false;
    bool pressedOutside_ = false;
    QPointer<QWidget> previousFocus_;
};

} // namespace ui
