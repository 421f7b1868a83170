/*
 * Builds the sticker drawer: a stacked widget that shows either a message (loading or empty) or
 * the selected pack's stickers in a scrolling grid with a sideways-scrolling tab strip below it. A
 * state watcher reads the catalog into packs_ and calls _show, which rebuilds tabs and grid cells
 * only when the names or the shown pack's stickers differ from what is on screen. Tapping a cell
 * emits the drawer's picked, and tapping a tab calls select; the drawer itself sends nothing.
 * miShowStickerDrawer wraps the drawer in a bottom sheet and turns a tap into the coroutine's
 * result, or nothing when the sheet closes some other way.
 */
#include "sticker_drawer.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <state/state.h>
#include <state/widget_watcher.h>

#include "chat/sticker_providers.h"
#include "chat/widgets/sticker_image.h"
#include "core/image_cache_provider.h"
#include "lock/lock_providers.h"
#include "theme/mi_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/mi_scroll_bar.h"
#include "widgets/mi_text.h"

namespace {
constexpr int kGridPad = 12;
constexpr int kMessagePad = 20;
constexpr int kRippleMs = 260;
constexpr int kFadeMs = 220;
constexpr qreal kRippleOpacity = 0.12;
constexpr qreal kHoverOpacity = 0.05;

// Makes a scroll area frameless, unfocusable and see-through, so the drawer's painted surface
// shows behind it; setWidgetResizable lets the inner widget follow the viewport's width, which the
// grid's height-for-width layout relies on.
void makeQuietScrollArea(QScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
}
} // namespace

/// One sticker of the grid: the picture with padding 4 and an ink splash
/// clipped to corners of radius 20 when pressed.
class MiStickerDrawer::Cell : public QAbstractButton {
  public:
    // The cell owns its MiStickerImage child, created without a fixed size so the picture fits
    // inside the padded box set in resizeEvent. The accessible name appends the id from its second
    // '/'-separated field onward: "p/smile" gives the prefix plus "smile".
    Cell(const MiSticker& sticker, const std::shared_ptr<ui::ImageCache>& images, QWidget* parent)
        : QAbstractButton(parent), id_(sticker.id), image_(new MiStickerImage(sticker, std::nullopt, images, this)) {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("이모티콘 ") + sticker.id.section(QLatin1Char('/'), 1));
        setAttribute(Qt::WA_Hover);
        // ripple_ grows the ink circle from 0 to 1 of its full reach, and fade_ then takes its
        // opacity from 1 to 0 after release. Both only trigger repaints; paintEvent reads their
        // current values.
        ripple_.setDuration(kRippleMs);
        ripple_.setEasingCurve(QEasingCurve::OutCubic);
        ripple_.setStartValue(0.0);
        ripple_.setEndValue(1.0);
        fade_.setDuration(kFadeMs);
        fade_.setStartValue(1.0);
        fade_.setEndValue(0.0);
        connect(&ripple_, &QVariantAnimation::valueChanged, this, [this] { update(); });
        connect(&fade_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    [[nodiscard]] const QString& id() const { return id_; }
    [[nodiscard]] MiStickerImage* image() const { return image_; }

  protected:
    void resizeEvent(QResizeEvent*) override {
        image_->setGeometry(rect().adjusted(kCellPadding, kCellPadding, -kCellPadding, -kCellPadding));
    }
    // The base press runs first, so isDown() is already true when painting. Buttons other than the
    // left get no ripple. Stopping fade_ before restarting ripple_ lets a quick second press start
    // a fresh, fully opaque splash.
    void mousePressEvent(QMouseEvent* event) override {
        QAbstractButton::mousePressEvent(event);
        if (event->button() != Qt::LeftButton)
            return;
        origin_ = event->position();
        fade_.stop();
        ripple_.stop();
        ripple_.start();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        fade_.start();
        // Last: a click closes the sheet and deletes this cell later.
        QAbstractButton::mouseReleaseEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), kInkRadius, kInkRadius);
        p.setClipPath(clip);
        p.setPen(Qt::NoPen);
        // The hover tint relies on Qt::WA_Hover, set in the constructor, which makes the widget
        // repaint when the mouse enters or leaves.
        if (underMouse()) {
            p.setBrush(c.ink.withAlpha(kHoverOpacity).toQColor());
            p.drawRect(rect());
        }
        // While pressed, the splash is at full strength; after release it keeps drawing at fade_'s
        // opacity until the fade ends. Once the ripple has finished, t is 1 and the circle fills
        // the cell.
        const bool fading = fade_.state() == QAbstractAnimation::Running;
        if (isDown() || fading) {
            const qreal strength = fading ? fade_.currentValue().toReal() : 1.0;
            const qreal t = ripple_.state() == QAbstractAnimation::Running ? ripple_.currentValue().toReal() : 1.0;
            // far is the corner opposite the press, so a radius of reach covers the whole cell
            // when t is 1. Example: an 80×80 cell pressed at (10, 20) gives far (80, 80) and reach
            // = hypot(70, 60) ≈ 92.2.
            const QPointF far(origin_.x() < width() / 2.0 ? width() : 0, origin_.y() < height() / 2.0 ? height() : 0);
            const qreal reach = std::hypot(far.x() - origin_.x(), far.y() - origin_.y());
            p.setBrush(c.ink.withAlpha(kRippleOpacity * strength).toQColor());
            p.drawEllipse(origin_, reach * t, reach * t);
        }
    }

  private:
    QString id_;
    MiStickerImage* image_;
    QVariantAnimation ripple_;
    QVariantAnimation fade_;
    QPointF origin_;
};

/// The selected pack's stickers: as many columns as fit cells of at most 96,
/// square, 8 apart both ways.
class MiStickerDrawer::Grid : public QWidget {
  public:
    // Height-for-width lets the scroll area give the grid exactly the height its rows need at the
    // viewport's width.
    explicit Grid(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Replaces every cell. Old cells are deleted; new ones are children of the grid and are shown
    // explicitly, because the grid may already be visible. Each click emits the drawer's picked
    // with the id copied into the lambda, with drawer as the connection's context. updateGeometry
    // asks the scroll area for the new height before the cells are placed.
    void setStickers(const QList<MiSticker>& stickers, const std::shared_ptr<ui::ImageCache>& images,
                     MiStickerDrawer* drawer) {
        qDeleteAll(cells_);
        cells_.clear();
        stickers_ = stickers;
        for (const auto& sticker : stickers) {
            auto* cell = new Cell(sticker, images, this);
            const QString id = sticker.id;
            connect(cell, &QAbstractButton::clicked, drawer, [drawer, id] { emit drawer->picked(id); });
            cell->show();
            cells_.append(cell);
        }
        updateGeometry();
        _place();
    }
    [[nodiscard]] const QList<MiSticker>& stickers() const { return stickers_; }
    [[nodiscard]] QList<QAbstractButton*> cells() const {
        QList<QAbstractButton*> out;
        for (auto* c : cells_)
            out.append(c);
        return out;
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // rows is the sticker count divided by the columns, rounded up. Example: 10 stickers at width
    // 400 give 4 columns of side 88, so 3 rows and a height of 24 + 264 + 16 = 304. With no
    // stickers, only the padding remains.
    [[nodiscard]] int heightForWidth(int width) const override {
        const auto [columns, side] = _columnsFor(width);
        const auto rows = static_cast<int>((cells_.size() + columns - 1) / columns);
        if (rows == 0)
            return 2 * kGridPad;
        return 2 * kGridPad + rows * side + (rows - 1) * kCellGap;
    }
    // When nothing constrains the width, the grid prefers four columns at the maximum cell size.
    [[nodiscard]] QSize sizeHint() const override { return {kMaxCell * 4, heightForWidth(kMaxCell * 4)}; }

  protected:
    void resizeEvent(QResizeEvent*) override { _place(); }

  private:
    // Whole pixels keep every cell square; the remainder stays on the right.
    [[nodiscard]] static std::pair<int, int> _columnsFor(int width) {
        // columns is ceil((inner + gap) / (kMaxCell + gap)), the fewest columns whose side stays
        // at or below kMaxCell. side is what remains after the gaps, divided evenly and rounded
        // down. Example: width 400 gives inner 376, columns (376 + 8 + 103) / 104 = 4 and side
        // (376 − 24) / 4 = 88; three columns would need side 120. Both values are at least 1, even
        // for tiny widths.
        const int inner = std::max(1, width - 2 * kGridPad);
        const int columns = std::max(1, (inner + kCellGap + kMaxCell + kCellGap - 1) / (kMaxCell + kCellGap));
        return {columns, std::max(1, (inner - (columns - 1) * kCellGap) / columns)};
    }
    void _place() {
        // Places cells row by row from the top-left padding. It uses the same columns and side as
        // heightForWidth, so the cells exactly fill the height reported.
        const auto [columns, side] = _columnsFor(width());
        for (qsizetype i = 0; i < cells_.size(); ++i) {
            const auto row = static_cast<int>(i / columns);
            const auto column = static_cast<int>(i % columns);
            cells_[i]->setGeometry(kGridPad + column * (side + kCellGap), kGridPad + row * (side + kCellGap), side,
                                   side);
        }
    }

    QList<Cell*> cells_;
    QList<MiSticker> stickers_;
};

/// One pack's tab: its name centred, accent when selected.
class MiStickerDrawer::Tab : public QAbstractButton {
  public:
    Tab(const QString& name, QWidget* parent) : QAbstractButton(parent) {
        setText(name);
        setAccessibleName(name);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // Repaints only on a real change, since the strip calls this for every tab on each _show.
    void setSelected(bool selected) {
        if (selected == selected_)
            return;
        selected_ = selected;
        update();
    }
    [[nodiscard]] bool selected() const { return selected_; }
    // Width is the label's advance in the theme's label font plus kTabPadH on each side. Height is
    // kTabStripHeight − 1, because the strip keeps its top pixel for the rule.
    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetricsF fm(miTheme(this).fontFor(MiType::label()));
        return {static_cast<int>(std::ceil(fm.horizontalAdvance(text()))) + 2 * kTabPadH, kTabStripHeight - 1};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = miTheme(this);
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(theme.fontFor(MiType::label()));
        p.setPen((selected_ ? theme.colors.accent : theme.colors.inkSoft).toQColor());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    // sizeHint depends on the font, so a palette or font change asks the layout to measure the tab
    // again.
    void changeEvent(QEvent* event) override {
        QAbstractButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
            updateGeometry();
    }

  private:
    bool selected_ = false;
};

/// The tabs under the grid, 46 high with a rule on top, scrolling sideways.
class MiStickerDrawer::TabStrip : public QWidget {
  public:
    // The layout's 1-pixel top margin leaves the row painted by paintEvent uncovered. Both scroll
    // bars are off, so scrolling comes from the wheel filter below.
    TabStrip(MiStickerDrawer* drawer, QWidget* parent) : QWidget(parent), drawer_(drawer) {
        setFixedHeight(kTabStripHeight);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 1, 0, 0);
        layout->setSpacing(0);
        area_ = new QScrollArea(this);
        makeQuietScrollArea(area_);
        area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        row_ = new QWidget;
        rowLayout_ = new QHBoxLayout(row_);
        rowLayout_->setContentsMargins(0, 0, 0, 0);
        rowLayout_->setSpacing(0);
        // The trailing stretch pushes the tabs, which are inserted before it, to the left when
        // they all fit.
        rowLayout_->addStretch(1);
        area_->setWidget(row_);
        row_->setAutoFillBackground(false); // setWidget turned it on
        // Wheel events arrive at the viewport, so the filter is installed there rather than on the
        // strip.
        area_->viewport()->installEventFilter(this);
        layout->addWidget(area_);
    }

    // Tabs are rebuilt only when the names differ, so a catalog update that keeps the same packs
    // leaves the existing tabs in place. Each tab calls select with its position, and insertWidget
    // at i keeps the tabs in order ahead of the stretch.
    void setPacks(const QStringList& names) {
        if (names == names_)
            return;
        names_ = names;
        qDeleteAll(tabs_);
        tabs_.clear();
        for (int i = 0; i < names.size(); ++i) {
            auto* tab = new Tab(names[i], row_);
            connect(tab, &QAbstractButton::clicked, drawer_, [d = drawer_, i] { d->select(i); });
            rowLayout_->insertWidget(i, tab);
            tabs_.append(tab);
        }
    }
    void setSelected(int index) {
        for (int i = 0; i < tabs_.size(); ++i)
            tabs_[i]->setSelected(i == index);
    }
    [[nodiscard]] QList<QAbstractButton*> tabs() const {
        QList<QAbstractButton*> out;
        for (auto* t : tabs_)
            out.append(t);
        return out;
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), miColors(this).line.toQColor());
    }
    // A mouse wheel turns vertically; the strip scrolls sideways.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // When the device reports pixel deltas they are used as they are; otherwise angleDelta is
        // halved, so a usual 120-unit notch moves 60 pixels. A horizontal component wins over a
        // vertical one. Subtracting makes turning the wheel down (negative y) scroll toward later
        // tabs. Returning true keeps the scroll area from handling the event as well.
        if (watched == area_->viewport() && event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() / 2 : wheel->pixelDelta();
            const int step = delta.x() != 0 ? delta.x() : delta.y();
            area_->horizontalScrollBar()->setValue(area_->horizontalScrollBar()->value() - step);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

  private:
    MiStickerDrawer* drawer_;
    QScrollArea* area_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    QStringList names_;
    QList<Tab*> tabs_;
};

// The 1-pixel top margin keeps children off the border drawn in paintEvent. The stack holds two
// pages: messagePage_ for the loading or empty text, and packsPage_ for the grid above the tab
// strip.
MiStickerDrawer::MiStickerDrawer(state::Container& container, std::shared_ptr<ui::ImageCache> images, QWidget* parent)
    : QWidget(parent), images_(std::move(images)) {
    setFixedHeight(kHeight);
    setAccessibleName(QStringLiteral("이모티콘"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 0);
    layout->setSpacing(0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);

    messagePage_ = new QWidget(stack_);
    auto* messageLayout = new QVBoxLayout(messagePage_);
    messageLayout->setContentsMargins(kMessagePad, kMessagePad, kMessagePad, kMessagePad);
    messageText_ = new MiText(kLoading, &MiType::callout, &MiColors::inkSoft, messagePage_);
    messageText_->setAlignment(Qt::AlignCenter);
    messageLayout->addWidget(messageText_);
    stack_->addWidget(messagePage_);

    packsPage_ = new QWidget(stack_);
    auto* packsLayout = new QVBoxLayout(packsPage_);
    packsLayout->setContentsMargins(0, 0, 0, 0);
    packsLayout->setSpacing(0);
    gridArea_ = new QScrollArea(packsPage_);
    makeQuietScrollArea(gridArea_);
    gridArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    miUseThinScrollBar(gridArea_);
    grid_ = new Grid(gridArea_);
    gridArea_->setWidget(grid_);
    grid_->setAutoFillBackground(false); // setWidget turned it on
    // Stretch factor 1 gives the grid's scroll area all the height the tab strip leaves.
    packsLayout->addWidget(gridArea_, 1);
    tabStrip_ = new TabStrip(this, packsPage_);
    packsLayout->addWidget(tabStrip_);
    stack_->addWidget(packsPage_);

    // The watcher calls _build, the only place the catalog is read. rebuild() runs it once now, so
    // packs_ and the current page are set before the drawer is first shown.
    auto* watcher = new state::WidgetWatcher(container, this, [this](state::WidgetWatcher& w) { _build(w); });
    watcher->rebuild();
}

void MiStickerDrawer::_build(state::WidgetWatcher& w) {
    const auto value = w.watch(stickerPacksProvider);
    // Every active pack is visible; a failed read is an empty catalog, never "loading".
    loading_ = value.isLoading() && !value.hasValue();
    // A missing value leaves an empty catalog, which _show turns into the loading or empty message
    // depending on loading_.
    packs_ = value.valueOrNull() ? *value.valueOrNull() : MiStickerPacks{};
    _show();
}

// Clamps the stored selection to the packs present without writing it back. Example: with
// selected_ 3 and two packs, pack 1 is shown; if a fourth pack appears again, pack 3 is shown.
int MiStickerDrawer::shownIndex() const {
    return packs_.isEmpty() ? 0 : std::clamp(selected_, 0, static_cast<int>(packs_.size()) - 1);
}

// The index is stored unchecked; shownIndex does the clamping when _show runs.
void MiStickerDrawer::select(int index) {
    selected_ = index;
    _show();
}

void MiStickerDrawer::_show() {
    // With no packs, the message page is shown. The grid and tabs keep their old content behind it
    // until packs arrive.
    if (packs_.isEmpty()) {
        messageText_->setText(loading_ ? kLoading : kEmpty);
        stack_->setCurrentWidget(messagePage_);
        return;
    }
    const int shown = shownIndex();
    QStringList names;
    for (const auto& pack : packs_)
        names.append(pack.name);
    tabStrip_->setPacks(names);
    tabStrip_->setSelected(shown);
    // A single pack shows no tab strip, and the hidden strip gives its height to the grid.
    tabStrip_->setVisible(packs_.size() >= 2);
    // Stickers are compared by value, so an update that leaves the shown pack alone keeps its
    // cells, their press animations and the scroll position. Only a new set of stickers scrolls
    // back to the top.
    if (grid_->stickers() != packs_[shown].stickers) {
        grid_->setStickers(packs_[shown].stickers, images_, this);
        gridArea_->verticalScrollBar()->setValue(0);
    }
    stack_->setCurrentWidget(packsPage_);
}

// Returns an empty string while packs are shown, even though messageText_ keeps its last text.
QString MiStickerDrawer::message() const {
    return stack_->currentWidget() == messagePage_ ? messageText_->text() : QString();
}

// isHidden reflects setVisible(false) even while the drawer itself is off screen, where isVisible
// would report false for every strip.
bool MiStickerDrawer::showsTabs() const {
    return stack_->currentWidget() == packsPage_ && !tabStrip_->isHidden();
}

QList<QAbstractButton*> MiStickerDrawer::tabs() const {
    return showsTabs() ? tabStrip_->tabs() : QList<QAbstractButton*>{};
}

QList<QAbstractButton*> MiStickerDrawer::cells() const {
    return stack_->currentWidget() == packsPage_ ? grid_->cells() : QList<QAbstractButton*>{};
}

// Fills the surface with only the top corners rounded at kRadius, then strokes a 1-pixel line
// along the top.
void MiStickerDrawer::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(c.surface.toQColor());
    p.drawPath(miTopRoundedRect(r, kRadius));
    // The top border follows the rounded corners.
    QPainterPath edge;
    // Half-pixel offsets put the 1-pixel pen on whole pixels. The path climbs the left corner (an
    // arc from 180° sweeping −90°), runs across the top, and descends the right corner (90° to
    // 0°); the sides and bottom get no line.
    edge.moveTo(r.left() + 0.5, r.top() + kRadius);
    edge.arcTo(QRectF(r.left() + 0.5, r.top() + 0.5, 2 * kRadius, 2 * kRadius), 180, -90);
    edge.lineTo(r.right() - kRadius - 0.5, r.top() + 0.5);
    edge.arcTo(QRectF(r.right() - 2 * kRadius - 0.5, r.top() + 0.5, 2 * kRadius, 2 * kRadius), 90, -90);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c.line.toQColor(), 1));
    p.drawPath(edge);
}

// Completes with nothing at once when either pointer is null. The drawer is created as the sheet's
// child. guard becomes null if the sheet is deleted, and every later use checks it.
QCoro::Task<std::optional<QString>> miShowStickerDrawer(QWidget* context, state::Container* container) {
    if (!context || !container)
        co_return std::nullopt;
    auto* sheet = new MiBottomSheet(context);
    auto* drawer = new MiStickerDrawer(*container, container->read(imageCacheProvider), sheet);
    sheet->setContent(drawer);
    QPointer<MiBottomSheet> guard(sheet);
    // A tap finishes the sheet with the sticker's id, which becomes the awaited result.
    QObject::connect(drawer, &MiStickerDrawer::picked, sheet, [guard](const QString& id) {
        if (guard)
            guard->finish(id);
    });
    // The sheet lies on the app root, above the chat that the lock screen
    // covers: locking the app dismisses it instead of leaving it on top.
    container->listen(lockedProvider, sheet, [guard](bool locked) {
        if (locked && guard)
            guard->dismiss();
    });
    sheet->open();
    auto result = miSheetResult(guard);
    const QVariant chosen = co_await std::move(result);
    // Any result other than a string, such as the one from a dismissed sheet, completes with
    // nothing.
    if (chosen.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return chosen.toString();
}
