#include "full_text_sheet.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <state/state.h>

#include "lock/lock_providers.h"
#include "theme/mi_theme.h"
#include "theme/mi_typography.h"
#include "widgets/bottom_sheet.h"
#include "widgets/mi_scroll_bar.h"
#include "widgets/mi_text.h"

namespace {
const QString kTitle = QStringLiteral("전체 보기");
constexpr int kPad = 20;
constexpr int kHeight = 480;

// A plain-text view: it lays out only what is in view, so a megabyte opens at once.
class FullText : public QWidget {
  public:
    FullText(const QString& text, QWidget* parent) : QWidget(parent), view_(new QPlainTextEdit(this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kPad, 4, kPad, kPad);
        layout->setSpacing(12);
        auto* title = new MiText(kTitle, &MiType::title3, &MiColors::ink);
        layout->addWidget(title);
        view_->setObjectName(QStringLiteral("miFullText"));
        view_->setAccessibleName(kTitle);
        view_->setReadOnly(true);
        view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        view_->setFrameShape(QFrame::NoFrame);
        view_->setPlainText(text);
        view_->setFont(miTheme(parent).fontFor(MiType::body()));
        view_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                                 .arg(miColors(parent).ink.toQColor().name(QColor::HexArgb)));
        miUseThinScrollBar(view_);
        layout->addWidget(view_, 1);
        setFixedHeight(kHeight);
        setFocusProxy(view_);
    }

  private:
    QPlainTextEdit* view_;
};
} // namespace

void miShowFullText(QWidget* context, state::Container& container, const QString& text) {
    if (!context)
        return;
    auto* sheet = new MiBottomSheet(context);
    sheet->setContent(new FullText(text, sheet));
    // The sheet lies on the app root, above the chat that the lock screen
    // covers: locking the app dismisses it instead of leaving the text on top.
    QPointer<MiBottomSheet> guard(sheet);
    container.listen(lockedProvider, sheet, [guard](bool locked) {
        if (locked && guard)
            guard->dismiss();
    });
    sheet->open();
}
