#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>

#include <state/state.h>
#include <ui/overlay_dialog.h>

#include "chat/models.h"

class QAbstractButton;
class QStackedWidget;
class MiMediaGrid;
class MiMediaViewer;
class MiText;
namespace ui {
class BusyIndicator;
}
namespace state {
class WidgetWatcher;
}

/// The unexpired photos and videos of the conversation, newest first;
/// fetched again only when the number of loaded messages with media changes.
extern const state::FutureProvider<QList<MiMediaItem>> chatMediaProvider;

/// The gallery: every photo and video of the conversation in a grid, as
/// `chatMediaProvider` holds them; a click on a cell opens the picture large.
/// A modal layer over the chat screen, 720 by 560 at most.
class MiMediaDrawer : public ui::OverlayDialog {
    Q_OBJECT
  public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 560;
    static constexpr int kEdge = 20;
    static constexpr qreal kRadius = 24;
    static inline const QString kTitle = QStringLiteral("사진과 영상");
    static inline const QString kFailedText = QStringLiteral("사진을 불러오지 못했어요.\n잠시 뒤 다시 열어 주세요.");
    static inline const QString kEmptyText = QStringLiteral("아직 주고받은 사진이 없어요.");

    enum class Body { loading, error, empty, grid };

    MiMediaDrawer(state::Container& container, QWidget* host);

    [[nodiscard]] Body body() const { return body_; }
    /// The number shown beside the title; empty while no list is known.
    [[nodiscard]] QString countText() const;
    /// The text of the empty or error body.
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] MiMediaGrid* grid() const { return grid_; }
    [[nodiscard]] QAbstractButton* closeButton() const { return close_; }
    /// The viewer while it is open, else null.
    [[nodiscard]] MiMediaViewer* viewer() const;

    /// Opens the viewer for `item` once its address is known, unless the
    /// drawer has closed or another cell was clicked meanwhile.
    QCoro::Task<> _open(MiMediaItem item);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    class Rule;
    class Empty;

    void _build(state::WidgetWatcher& watcher);
    void _show(Body body, const QString& text = {});
    QCoro::Task<> _fetchPicture(QString path);

    state::Container& container_;
    Body body_ = Body::loading;
    MiText* count_;
    QAbstractButton* close_;
    QStackedWidget* stack_;
    ui::BusyIndicator* spinner_;
    QWidget* loadingPage_;
    Empty* empty_;
    MiMediaGrid* grid_;
    QPointer<MiMediaViewer> viewer_;
    quint64 openSeq_ = 0;
};

/// Opens the gallery over `context` (the chat screen); it closes by its
/// button, Escape or a click beside it, and deletes itself then.
MiMediaDrawer* miShowMediaDrawer(QWidget* context, state::Container& container);
