#pragma once

#include <functional>

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>

#include "chat/models.h"

/// The drawer's scrolling grid of photos and videos, painted: as many
/// columns as fit with square cells at most 140 wide, 4 apart both ways.
/// A cell asks for its picture once, when it first comes into view; until
/// the picture is there it is a plain square. The arrow keys move a current
/// cell (framed while the grid has focus), Enter or Space opens it.
class MiMediaGrid : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int kMaxCell = 140;
    static constexpr int kGap = 4;
    static constexpr int kPadding = 12;
    static constexpr int kPlayIcon = 20;
    static constexpr int kPlayInset = 5;

    /// Starts fetching the picture of a storage path; the answer comes back
    /// through setPicture().
    using Fetch = std::function<void(const QString& path)>;

    explicit MiMediaGrid(Fetch fetch, QWidget* parent = nullptr);

    void setItems(QList<MiMediaItem> items);
    [[nodiscard]] int count() const { return static_cast<int>(items_.size()); }
    [[nodiscard]] const MiMediaItem& item(int index) const { return items_.at(index); }
    [[nodiscard]] int columns() const { return columns_; }
    [[nodiscard]] int cellSide() const { return side_; }
    /// A cell's square in viewport coordinates.
    [[nodiscard]] QRect cellRect(int index) const;
    /// The cell under a viewport position, or -1.
    [[nodiscard]] int cellAt(const QPoint& pos) const;

    /// The stored picture a cell shows: the thumbnail, else the file itself;
    /// none for a video without thumbnail, whose file is no picture.
    [[nodiscard]] static QString cellPath(const MiMediaItem& item);
    [[nodiscard]] static bool hasPlayMark(const MiMediaItem& item) { return item.type == MiMessageType::video; }

    /// The picture of a storage path arrived (a null image: it failed, and
    /// the cell stays a plain square).
    void setPicture(const QString& path, const QImage& image);
    [[nodiscard]] QImage picture(int index) const;

    /// The cell the keyboard is on, -1 for none.
    [[nodiscard]] int currentIndex() const { return current_; }
    void setCurrentIndex(int index);

  signals:
    void cellClicked(int index);
    void currentChanged(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void _layoutGrid();
    void _fetchVisible();
    void _revealCell(int index);

    Fetch fetch_;
    QList<MiMediaItem> items_;
    QHash<QString, QImage> pictures_;
    QSet<QString> asked_;
    int columns_ = 1;
    int side_ = kMaxCell;
    int pressed_ = -1;
    int current_ = -1;
};
