/*
 * Turns a host widget, and any other widget it watches, into a drop target for pictures. An event
 * filter accepts drag enter and move only when the data carries photos. It then shows a hint sized
 * to the host and raised above its siblings. The hint hides on leave or drop, and a drop with
 * sources passes them to the callback. Both the target and the hint are children of the host.
 */
#include "photo_drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QWidget>

#include "theme/mi_theme.h"

namespace {
constexpr int kInset = 12;
constexpr qreal kRadius = 18;
constexpr qreal kTintAlpha = 0.9;
} // namespace

/// A dashed accent frame over a tint, with the hint in the middle.
class MiPhotoDropTarget::Hint : public QWidget {
  public:
    explicit Hint(QWidget* parent) : QWidget(parent) {
        // Mouse events pass through the hint to the widgets beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("miPhotoDropHint"));
        setAccessibleName(kHint);
        hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset 12 px on each side, so a 300 x 200 host gives a 276 x 176 frame.
        const QRectF r = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
        // The tint keeps 90% of its own alpha, so it is slightly more see-through than the theme
        // colour.
        p.setBrush(c.accentTint.withAlpha(kTintAlpha * c.accentTint.a).toQColor());
        p.setPen(QPen(c.accent.toQColor(), 2, Qt::DashLine));
        p.drawRoundedRect(r, kRadius, kRadius);
        p.setPen(c.accent.toQColor());
        p.setFont(miTheme(this).fontFor(MiType::callout().withWeight(MiType::_w(600))));
        p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, kHint);
    }
};

MiPhotoDropTarget::MiPhotoDropTarget(QWidget* overlayHost, Callback onDrop)
    : QObject(overlayHost), onDrop_(std::move(onDrop)), host_(overlayHost), hint_(new Hint(overlayHost)) {
    watch(overlayHost);
}

QWidget* MiPhotoDropTarget::hint() const {
    return hint_;
}

void MiPhotoDropTarget::watch(QWidget* widget) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

void MiPhotoDropTarget::_showHint(bool on) {
    // host_ is a QPointer; once the host is gone, the hint is only shown or hidden, not placed.
    if (on && host_) {
        hint_->setGeometry(host_->rect());
        hint_->raise();
    }
    hint_->setVisible(on);
}

bool MiPhotoDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // The drag-enter event class derives from the drag-move one, so one cast serves both.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // Returning false lets drags without photos, such as text into a field, reach the watched
        // widget unchanged.
        if (!MiPhotoPrep::carriesPhotos(drag->mimeData()))
            return false;
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        _showHint(true);
        return true;
    }
    case QEvent::DragLeave:
        _showHint(false);
        // The leave is not consumed, so the watched widget still receives it.
        return false;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The hint hides before the sources are checked, so even a drop without pictures clears
        // it.
        _showHint(false);
        auto sources = MiPhotoPrep::sourcesOf(drop->mimeData());
        if (sources.isEmpty())
            return false;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (onDrop_)
            onDrop_(std::move(sources));
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
