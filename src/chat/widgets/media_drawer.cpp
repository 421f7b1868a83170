#include "media_drawer.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <state/widget_watcher.h>
#include <ui/busy_indicator.h>
#include <ui/image_cache.h>

#include "chat/chat_providers.h"
#include "chat/chat_repository.h"
#include "chat/widgets/media_grid.h"
#include "chat/widgets/media_icons.h"
#include "chat/widgets/media_viewer.h"
#include "core/image_cache_provider.h"
#include "theme/mi_colors.h"
#include "widgets/mi_text.h"

namespace {
constexpr int kHeaderPadLeft = 20;
constexpr int kHeaderPadRight = 12;
constexpr int kHeaderPadV = 12;
constexpr int kCountGap = 8;
constexpr int kCloseIcon = 20;
constexpr int kSpinner = 22;
constexpr qreal kSpinnerStroke = 2.4;
constexpr int kEmptyPadding = 20;

// Equal counts notify nobody, so the gallery ignores reactions, read marks
// and text messages.
const state::Provider<int> mediaCountProvider{"mediaCountProvider", [](const state::Ref& ref) {
                                                  const auto chat = ref.watch(chatProvider);
                                                  const auto* data = chat.valueOrNull();
                                                  if (!data)
                                                      return 0;
                                                  int count = 0;
                                                  for (const auto& m : data->messages)
                                                      count += m->hasMedia() ? 1 : 0;
                                                  return count;
                                              }};

/// What a click on a cell shows large: a photo's full file; for a video,
/// which the picture viewer cannot play, its thumbnail (none without one).
QString viewerPath(const MiMediaItem& item) {
    if (item.type == MiMessageType::video)
        return item.media.thumbPath.value_or(QString());
    return item.media.storagePath;
}
} // namespace

const state::FutureProvider<QList<MiMediaItem>> chatMediaProvider{
    "chatMediaProvider", [](state::Ref ref) -> QCoro::Task<QList<MiMediaItem>> {
        ref.watch(mediaCountProvider);
        auto repo = ref.read(chatRepositoryProvider);
        auto items = co_await repo->fetchMedia();
        co_return items;
    }};

/// The hairline under the header.
class MiMediaDrawer::Rule : public QWidget {
  public:
    explicit Rule(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter(this).fillRect(rect(), miColors(this).line.toQColor());
    }
};

/// A centred message in place of the grid.
class MiMediaDrawer::Empty : public QWidget {
  public:
    explicit Empty(QWidget* parent)
        : QWidget(parent), text_(new MiText(QString(), &MiType::callout, &MiColors::inkSoft)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kEmptyPadding, kEmptyPadding, kEmptyPadding, kEmptyPadding);
        text_->setParent(this);
        text_->setAlignment(Qt::AlignCenter);
        text_->setWordWrap(true);
        layout->addWidget(text_, 0, Qt::AlignCenter);
    }
    void setText(const QString& text) {
        text_->setText(text);
        text_->setAccessibleName(text);
    }
    [[nodiscard]] QString text() const { return text_->text(); }

  private:
    MiText* text_;
};

MiMediaDrawer::MiMediaDrawer(state::Container& container, QWidget* host)
    : ui::OverlayDialog(host), container_(container) {
    setAccessibleName(kTitle);
    setPanelRule(QSize(kWidth, kHeight), kEdge);

    auto* column = new QVBoxLayout(panel());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(kHeaderPadLeft, kHeaderPadV, kHeaderPadRight, kHeaderPadV);
    header->setSpacing(0);
    auto* title = new MiText(kTitle, &MiType::title3, &MiColors::ink, panel());
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addSpacing(kCountGap);
    count_ = new MiText(QString(), &MiType::caption, &MiColors::inkFaint, panel());
    count_->hide();
    header->addWidget(count_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    close_ = new MiCloseButton(kCloseIcon, &MiColors::inkSoft, panel());
    connect(close_, &QAbstractButton::clicked, this, &MiMediaDrawer::dismiss);
    header->addWidget(close_, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(new Rule(panel()));

    stack_ = new QStackedWidget(panel());
    loadingPage_ = new QWidget(stack_);
    auto* loading = new QVBoxLayout(loadingPage_);
    spinner_ = new ui::BusyIndicator(loadingPage_);
    spinner_->setFixedSize(kSpinner, kSpinner);
    spinner_->setStrokeWidth(kSpinnerStroke);
    loading->addWidget(spinner_, 0, Qt::AlignCenter);
    empty_ = new Empty(stack_);
    QPointer<MiMediaDrawer> self(this);
    grid_ = new MiMediaGrid(
        [self](const QString& path) {
            if (self)
                self->_fetchPicture(path);
        },
        stack_);
    connect(grid_, &MiMediaGrid::cellClicked, this, [this](int index) { _open(grid_->item(index)); });
    stack_->addWidget(loadingPage_);
    stack_->addWidget(empty_);
    stack_->addWidget(grid_);
    column->addWidget(stack_, 1);

    // A failed fetch would otherwise stay until the media count changes; its
    // text asks the user to open the drawer again, so opening it fetches anew.
    try {
        if (container_.contains(chatMediaProvider) && container_.read(chatMediaProvider).hasError())
            container_.invalidate(chatMediaProvider);
    } catch (...) {
        // A gallery that cannot even start shows its failure below.
    }
    auto* watcher = new state::WidgetWatcher(container_, this, [this](state::WidgetWatcher& w) { _build(w); });
    watcher->rebuild();
}

void MiMediaDrawer::_build(state::WidgetWatcher& w) {
    state::AsyncValue<QList<MiMediaItem>> media;
    try {
        media = w.watch(chatMediaProvider);
    } catch (...) {
        media = state::AsyncValue<QList<MiMediaItem>>::error(std::current_exception());
    }
    const QList<MiMediaItem>* list = media.valueOrNull();
    count_->setVisible(list != nullptr);
    if (list)
        count_->setText(QString::number(list->size()));
    if (media.isLoading())
        _show(Body::loading);
    else if (media.hasError())
        _show(Body::error, kFailedText);
    else if (!list || list->isEmpty())
        _show(Body::empty, kEmptyText);
    else {
        grid_->setItems(*list);
        _show(Body::grid);
    }
}

void MiMediaDrawer::_show(Body body, const QString& text) {
    body_ = body;
    switch (body) {
    case Body::loading:
        spinner_->setColor(miColors(this).accent.toQColor());
        stack_->setCurrentWidget(loadingPage_);
        break;
    case Body::error:
    case Body::empty:
        empty_->setText(text);
        stack_->setCurrentWidget(empty_);
        break;
    case Body::grid:
        stack_->setCurrentWidget(grid_);
        break;
    }
}

QString MiMediaDrawer::countText() const {
    return count_->isHidden() ? QString() : count_->text();
}

MiMediaViewer* MiMediaDrawer::viewer() const {
    return viewer_;
}

QString MiMediaDrawer::emptyText() const {
    return empty_->text();
}

QCoro::Task<> MiMediaDrawer::_fetchPicture(QString path) {
    QPointer<MiMediaDrawer> self(this);
    std::shared_ptr<MiChatRepository> repo;
    try {
        repo = container_.read(chatRepositoryProvider);
    } catch (...) {
        co_return; // no backend: the cell stays a plain square
    }
    const std::optional<QString> url = co_await repo->mediaUrl(path);
    if (!self || !url)
        co_return;
    const auto images = self->container_.read(imageCacheProvider);
    QPointer<MiMediaGrid> grid(self->grid_);
    images->load(QUrl(*url), grid, [grid, path](const QImage& image) {
        if (grid)
            grid->setPicture(path, image);
    });
}

QCoro::Task<> MiMediaDrawer::_open(MiMediaItem item) {
    QPointer<MiMediaDrawer> self(this);
    // A later click replaces an earlier one whose address is still coming.
    const quint64 seq = ++openSeq_;
    std::shared_ptr<MiChatRepository> repo;
    try {
        repo = container_.read(chatRepositoryProvider);
    } catch (...) {
        co_return;
    }
    const std::optional<QString> url = co_await repo->mediaUrl(viewerPath(item));
    if (!self || !url || !self->isOpen() || seq != self->openSeq_ || self->viewer_)
        co_return;
    auto* viewer = new MiMediaViewer(QUrl(*url), self->container_.read(imageCacheProvider), self);
    self->viewer_ = viewer;
    viewer->open();
}

void MiMediaDrawer::paintEvent(QPaintEvent* /*event*/) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), c.scrim.toQColor());
    p.setPen(Qt::NoPen);
    p.setBrush(c.surface.toQColor());
    p.drawRoundedRect(QRectF(panelRect()), kRadius, kRadius);
}

MiMediaDrawer* miShowMediaDrawer(QWidget* context, state::Container& container) {
    auto* drawer = new MiMediaDrawer(container, context);
    drawer->open();
    return drawer;
}
