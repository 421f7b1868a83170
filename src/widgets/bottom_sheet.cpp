#include "bottom_sheet.h"

#include <QApplication>
#include <QCoroSignal>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "desktop_app.h"
#include "theme/mi_theme.h"

QPainterPath miTopRoundedRect(const QRectF& r, qreal radius) {
    QPainterPath path;
    path.moveTo(r.bottomLeft());
    path.lineTo(r.left(), r.top() + radius);
    path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    path.lineTo(r.right() - radius, r.top());
    path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(r.bottomRight());
    path.closeSubpath();
    return path;
}

namespace {
constexpr int kSlideMs = 200;
constexpr qreal kScrimOpacity = 0.32; // the modal barrier over the app
constexpr qreal kHandleWidth = 36;
constexpr qreal kHandleHeight = 4;

// The app root draws the theme; outside it (a lone view in a test) the window.
QWidget* hostFor(QWidget* context) {
    for (QWidget* w = context; w; w = w->parentWidget())
        if (qobject_cast<MiDesktopApp*>(w))
            return w;
    return context->window();
}

/// Forwards a sheet's one `finished` to a QCoro await. QCoro resumes through
/// a queued call bound to the object it awaits; this relay lives in the
/// awaiting frame, so the resumption survives the sheet being deleted.
class Relay : public QObject {
    Q_OBJECT
  signals:
    void done(const QVariant& result);
};
} // namespace

/// The panel: sheet colour, rounded top, drag handle, then the content.
class MiBottomSheet::Panel : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(c.sheet.toQColor());
        p.drawPath(miTopRoundedRect(r, kRadius));
        p.setBrush(c.lineStrong.toQColor());
        const QRectF handle(r.center().x() - kHandleWidth / 2, (kHandleArea - kHandleHeight) / 2, kHandleWidth,
                            kHandleHeight);
        p.drawRoundedRect(handle, kHandleHeight / 2, kHandleHeight / 2);
    }
    // Clicks inside the panel never reach the dimmed area behind it.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

MiBottomSheet::MiBottomSheet(QWidget* context)
    : QWidget(hostFor(context)), panel_(new Panel(this)), slide_(new QVariantAnimation(this)) {
    setFocusPolicy(Qt::StrongFocus);
    parentWidget()->installEventFilter(this);
    slide_->setDuration(kSlideMs);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    slide_->setStartValue(1.0);
    slide_->setEndValue(0.0);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this] { _place(); });
    hide();
}

MiBottomSheet::~MiBottomSheet() {
    if (finished_)
        return;
    finished_ = true;
    emit finished({});
}

QWidget* MiBottomSheet::panel() const {
    return panel_;
}

void MiBottomSheet::setContent(QWidget* content) {
    delete content_;
    content_ = content;
    content_->setParent(panel_);
    setAccessibleName(content_->accessibleName());
    content_->show();
    _place();
}

void MiBottomSheet::open() {
    previousFocus_ = QApplication::focusWidget();
    _place();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
    slide_->start();
}

void MiBottomSheet::finish(const QVariant& result) {
    if (finished_)
        return;
    finished_ = true;
    slide_->stop();
    hide();
    if (previousFocus_)
        previousFocus_->setFocus(Qt::PopupFocusReason);
    emit finished(result);
    deleteLater();
}

void MiBottomSheet::_place() {
    QWidget* host = parentWidget();
    setGeometry(host->rect());
    const int w = std::min(width(), kMaxWidth);
    const int contentH = content_ ? std::max(content_->minimumHeight(), content_->sizeHint().height()) : 0;
    const int h = kHandleArea + contentH;
    const qreal hidden = slide_->state() == QAbstractAnimation::Running ? slide_->currentValue().toReal() : 0.0;
    panel_->setGeometry((width() - w) / 2, height() - h + static_cast<int>(hidden * h), w, h);
    if (content_)
        content_->setGeometry(0, kHandleArea, w, contentH);
}

bool MiBottomSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

void MiBottomSheet::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.fillRect(rect(), c.scrim.withAlpha(kScrimOpacity).toQColor());
}

void MiBottomSheet::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!panel_->geometry().contains(event->position().toPoint()))
        dismiss();
}

void MiBottomSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Tab stays inside the sheet: what lies under it is out of reach while it is open.
bool MiBottomSheet::focusNextPrevChild(bool /*next*/) {
    return true;
}

QCoro::Task<QVariant> miSheetResult(QPointer<MiBottomSheet> sheet) {
    if (!sheet || sheet->isFinished())
        co_return QVariant();
    Relay relay;
    QObject::connect(sheet, &MiBottomSheet::finished, &relay, &Relay::done);
    // No time-out: the sheet waits for the user as long as it is open, and
    // its destruction finishes it too.
    auto done = qCoro(&relay, &Relay::done);
    const QVariant result = co_await std::move(done);
    co_return result;
}

#include "bottom_sheet.moc"
