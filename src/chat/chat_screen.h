#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <state/state.h>

#include "chat/chat_state.h"

/// The id of the message the thread lights up after a jump, or none.
class MiHighlightNotifier : public state::Notifier<std::optional<QString>> {
  public:
    std::optional<QString> build(state::Ref ref) override;
    void set(std::optional<QString> id);
    /// Clears the highlight only while it is still `id`, so a later jump's
    /// highlight survives an earlier jump's clearing.
    void clearIf(const QString& id);
};
extern const state::NotifierProvider<MiHighlightNotifier> miHighlightProvider;

namespace state {
class Container;
class WidgetWatcher;
} // namespace state
namespace ui {
class IndexedListView;
} // namespace ui
class MiChatSidePane;
class MiChatThread;
class MiChatTopBar;
class MiThreadImageLoader;
class MiChatSearchBar;
class MiComposer;
class MiMessageBubble;
class QShortcut;
class QStackedWidget;
class MiText;

/// The conversation screen: top bar (or, wide, a side pane beside it), the
/// painted thread and the composer. Paging follows the visible rows; sends go
/// to the conversation state and mark the conversation read.
class MiChatScreen : public QWidget {
    Q_OBJECT
  public:
    enum class Page { loading, error, conversation };

    static constexpr int kWideWidth = 760;
    static constexpr int kSidePaneWidth = 260;
    static constexpr int kPagingLead = 6;
    static constexpr int kJumpPasses = 40;
    static constexpr qreal kJumpAlignment = 0.35;
    static constexpr int kHighlightMs = 1600;
    static inline const QString kLoadFailed = QStringLiteral("대화를 불러오지 못했어요");
    static inline const QString kEmpty = QStringLiteral("아직 나눈 말이 없어요");
    /// While the couple is being looked up, and once a lookup failed (it is retried).
    static inline const QString kConnecting = QStringLiteral("연결하는 중이에요…");
    static inline const QString kNotConnected = QStringLiteral("연결하지 못했어요. 잠시 뒤 다시 연결할게요");

    explicit MiChatScreen(state::Container& container, QWidget* parent = nullptr);
    ~MiChatScreen() override;

    [[nodiscard]] Page page() const { return page_; }
    [[nodiscard]] bool isWide() const;
    /// Whether the thread shows the empty-conversation text instead of the list.
    [[nodiscard]] bool showsEmpty() const;
    /// The text of the loading or error page; empty on the conversation.
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] ui::IndexedListView* listView() const { return list_; }
    [[nodiscard]] MiComposer* composer() const { return composer_; }
    [[nodiscard]] QWidget* topBar() const;
    /// The search bar while it replaces the top bar, else null.
    [[nodiscard]] MiChatSearchBar* searchBar() const { return searchBar_; }
    /// Shows the search bar in place of the top bar (nothing while it is open).
    void openSearch();
    /// Removes the search bar and shows the top bar again; the results stay.
    void closeSearch();
    /// The laid-out message of row `index`, or null (spinner, out of range).
    [[nodiscard]] const MiMessageBubble* bubbleAt(int index);
    /// The day line above row `index`, if it has one.
    [[nodiscard]] std::optional<QString> dayLineAt(int index);
    /// Text selected by dragging over a bubble; Control+C copies it.
    [[nodiscard]] QString selectedText() const;
    /// The partner text shown in the narrow top bar: name, initial, days.
    [[nodiscard]] QStringList topBarTexts() const;

    /// Loads older pages until `message` is loaded (at most 40), scrolls it to
    /// 0.35 of the height and lights it up for 1600 ms. Ends silently when
    /// it cannot be reached. The search bar hands it a picked result.
    QCoro::Task<> _jumpTo(MiMessagePtr message);

  signals:
    /// The top bar's media button; the screen opens the media drawer over itself.
    void mediaRequested();
    /// The settings sheet opens / the sign-out starts (also for tests).
    void settingsRequested();
    void signOutRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void _build(state::WidgetWatcher& w);
    void _showPage(Page page);
    void _applyWidth();
    void _onScroll();
    void _openPicker(int index, const QPoint& globalPos);
    void _openSettings();
    QCoro::Task<> _signOut();
    void _keepClicksFromFocus(bool keep);

    state::Container& container_;
    state::WidgetWatcher* watcher_ = nullptr;
    Page page_ = Page::loading;
    MiChatThread* thread_ = nullptr;
    ui::IndexedListView* list_ = nullptr;
    MiComposer* composer_ = nullptr;
    MiThreadImageLoader* images_ = nullptr;
    MiChatTopBar* topBar_ = nullptr;
    MiChatSidePane* sidePane_ = nullptr;
    QWidget* sideLine_ = nullptr;
    QStackedWidget* column_ = nullptr;
    QStackedWidget* threadStack_ = nullptr;
    QWidget* loadingPage_ = nullptr;
    QWidget* errorPage_ = nullptr;
    MiText* loadingText_ = nullptr;
    MiText* errorText_ = nullptr;
    QWidget* conversationPage_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    bool stickersWanted_ = false;
    QPointer<QWidget> coverPage_;
    MiChatSearchBar* searchBar_ = nullptr;
    QShortcut* escape_ = nullptr;
    /// Focus policies taken from the thread and the composer while searching.
    std::vector<std::pair<QPointer<QWidget>, Qt::FocusPolicy>> clickFocus_;
};
