#pragma once

#include <memory>

#include <QUrl>

#include <ui/overlay_dialog.h>

class QAbstractButton;
namespace ui {
class BusyIndicator;
class ImageCache;
class ZoomableImageView;
} // namespace ui

/// One picture large, on black, 16 from the window's edges: fitted at
/// first, zoomed and panned by the user. No paging to its neighbours.
class MiMediaViewer : public ui::OverlayDialog {
    Q_OBJECT
  public:
    static constexpr int kEdge = 16;
    static constexpr int kCloseInset = 4;
    static constexpr int kCloseIcon = 20;

    MiMediaViewer(const QUrl& url, const std::shared_ptr<ui::ImageCache>& images, QWidget* host);

    void open() override;
    [[nodiscard]] ui::ZoomableImageView* imageView() const { return view_; }
    [[nodiscard]] QAbstractButton* closeButton() const { return close_; }
    /// True until the picture arrived or failed.
    [[nodiscard]] bool isLoading() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    ui::ZoomableImageView* view_;
    ui::BusyIndicator* spinner_;
    QAbstractButton* close_;
};
