#pragma once

#include <memory>
#include <optional>

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

#include "chat/stickers.h"

namespace state {
class Container;
class WidgetWatcher;
} // namespace state
namespace ui {
class ImageCache;
}
class QAbstractButton;
class QScrollArea;
class QStackedWidget;
class MiText;

/// The sticker drawer's content: the selected pack's stickers in a grid and,
/// for two or more packs, a tab per pack below it. It follows the catalog
/// while open. A tapped sticker is announced by `picked`; the drawer sends
/// nothing itself.
class MiStickerDrawer : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 340;
    static constexpr int kMaxCell = 96;
    static constexpr int kCellGap = 8;
    static constexpr int kCellPadding = 4;
    static constexpr qreal kInkRadius = 20;
    static constexpr int kTabStripHeight = 46;
    static constexpr int kTabPadH = 12;
    static constexpr qreal kRadius = 24;
    static inline const QString kLoading = QStringLiteral("불러오는 중이에요");
    static inline const QString kEmpty = QStringLiteral("아직 쓸 수 있는 이모티콘이 없어요");

    MiStickerDrawer(state::Container& container, std::shared_ptr<ui::ImageCache> images, QWidget* parent = nullptr);

    /// The selected pack's position as stored; the clamp to the visible packs
    /// happens when drawing and leaves it unchanged.
    [[nodiscard]] int selectedIndex() const { return selected_; }
    /// The position of the pack the grid shows.
    [[nodiscard]] int shownIndex() const;
    /// The text shown instead of packs ("불러오는 중이에요" or the empty
    /// drawer's text); empty while packs are shown.
    [[nodiscard]] QString message() const;
    [[nodiscard]] bool showsTabs() const;
    [[nodiscard]] QList<QAbstractButton*> tabs() const;
    [[nodiscard]] QList<QAbstractButton*> cells() const;
    /// Selects the pack at `index` (a tab's tap).
    void select(int index);

  signals:
    void picked(const QString& stickerId);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    class Cell;
    class Grid;
    class Tab;
    class TabStrip;

    void _build(state::WidgetWatcher& w);
    void _show();

    std::shared_ptr<ui::ImageCache> images_;
    MiStickerPacks packs_;
    bool loading_ = true;
    int selected_ = 0;
    QStackedWidget* stack_;
    QWidget* messagePage_;
    MiText* messageText_;
    QWidget* packsPage_;
    QScrollArea* gridArea_;
    Grid* grid_;
    TabStrip* tabStrip_;
};

/// Opens the sticker drawer as a modal bottom sheet over the app above
/// `context` and completes with the tapped sticker's id, or with nothing when
/// the sheet is dismissed (Escape, a click outside, the app locking).
QCoro::Task<std::optional<QString>> miShowStickerDrawer(QWidget* context, state::Container* container);
