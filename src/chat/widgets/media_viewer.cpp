/*
 * Shows one picture large in an overlay dialog. Its panel holds a black zoomable image view
 * filling it, a white spinner centred on it and a white close button at its top right. The image
 * is requested from the shared cache at construction, and its arrival hides the spinner and hands
 * the image to the view.
 */
#include "media_viewer.h"

#include <QPainter>
#include <QVBoxLayout>

#include <ui/busy_indicator.h>
#include <ui/image_cache.h>
#include <ui/zoomable_image_view.h>

#include "chat/widgets/media_icons.h"
#include "theme/mi_colors.h"

namespace {
constexpr int kSpinner = 22;
constexpr qreal kSpinnerStroke = 2.4;
const QString kAccessibleName = QStringLiteral("사진 크게 보기");
} // namespace

MiMediaViewer::MiMediaViewer(const QUrl& url, const std::shared_ptr<ui::ImageCache>& images, QWidget* host)
    : ui::OverlayDialog(host), view_(new ui::ZoomableImageView(panel())), spinner_(new ui::BusyIndicator(panel())),
      close_(new MiCloseButton(kCloseIcon, QColor(Qt::white), panel())) {
    setAccessibleName(kAccessibleName);
    setPanelRule(QSize(), kEdge);
    auto* layout = new QVBoxLayout(panel());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setBackground(Qt::black);
    view_->setAccessibleName(kAccessibleName);
    spinner_->setFixedSize(kSpinner, kSpinner);
    spinner_->setStrokeWidth(kSpinnerStroke);
    spinner_->setColor(Qt::white);
    connect(close_, &QAbstractButton::clicked, this, &MiMediaViewer::dismiss);
    // Whatever image the callback brings, the spinner is hidden, and that is the only state
    // isLoading reads.
    images->load(url, this, [this](const QImage& image) {
        spinner_->hide();
        view_->setImage(image);
    });
}

void MiMediaViewer::open() {
    ui::OverlayDialog::open();
    // The zoom keys go to the picture; Escape passes on to the layer.
    view_->setFocus(Qt::OtherFocusReason);
}

bool MiMediaViewer::isLoading() const {
    // Loading is tracked only by the spinner's visibility, with no separate flag.
    return !spinner_->isHidden();
}

void MiMediaViewer::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    // The scrim dims the whole host area, and the panel is then painted black on top of it.
    p.fillRect(rect(), miColors(this).scrim.toQColor());
    p.fillRect(panelRect(), Qt::black);
}

void MiMediaViewer::resizeEvent(QResizeEvent* event) {
    ui::OverlayDialog::resizeEvent(event);
    const QRect panel = panelRect();
    // Both children belong to the panel, so the positions are in panel coordinates, and raising
    // them keeps them above the image view that the layout manages.
    close_->move(panel.width() - kCloseInset - close_->width(), kCloseInset);
    close_->raise();
    spinner_->move((panel.width() - kSpinner) / 2, (panel.height() - kSpinner) / 2);
    spinner_->raise();
}
