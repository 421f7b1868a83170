/*
 * Provides the chat input row. It has sticker, picture and trio-toggle buttons, a text field in a
 * rounded frame that grows with its text, and a send button, with a hidden trio bar and notice
 * line stacked above the row. Text leaves through _send(), which trims it, asks sendCheck_ for a
 * refusal, clears the field and calls onSend_ with whether the assistant was included. Stickers
 * come from a drawer coroutine, and pictures go through sendPhotos(), which runs preparer_ and
 * hands the result to onPhotos_. Every edit mirrors the draft into miDraftProvider, and a state
 * watcher sets the assistant's name and availability from the couple.
 */
#include "composer.h"

#include <cmath>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <state/state.h>
#include <state/widget_watcher.h>

#include "auth/auth_providers.h"
#include "chat/draft.h"
#include "chat/widgets/message_bubble.h"
#include "chat/widgets/sticker_drawer.h"
#include "chat/widgets/trio_controls.h"
#include "session/session_providers.h"
#include "theme/mi_theme.h"
#include "widgets/mi_icon_button.h"
#include "widgets/mi_text.h"

namespace {
// The size of every IconButton; the send button paints its circle over the full size.
constexpr int kButton = 40;
constexpr int kStickerIcon = 22;
constexpr int kSendIcon = 20;
constexpr int kFieldRadius = 24;
constexpr int kFieldPadH = 16;
constexpr int kFieldPadV = 10;
constexpr int kRowMarginH = 12;
constexpr int kRowMarginV = 10;
constexpr int kRowSpacing = 6;
constexpr int kPictureIcon = 20;
const QString kDefaultAiName = QStringLiteral("비서");
} // namespace

/// The text field: Enter sends, Shift+Enter breaks the line. Enter while an
/// input method is still composing (a Hangul syllable) first commits that
/// syllable, so the whole text is sent once.
class MiComposer::Field : public QPlainTextEdit {
  public:
    // No frame, no scroll bars, no document margin and a transparent background, so the FieldFrame
    // painted behind it shows through; Tab moves focus instead of inserting a tab.
    Field(MiComposer* owner, QWidget* parent) : QPlainTextEdit(parent), owner_(owner) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTabChangesFocus(true);
        document()->setDocumentMargin(0);
        setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; }"));
    }

  protected:
    void inputMethodEvent(QInputMethodEvent* event) override {
        // The text still being composed is recorded before the base class handles the event, so
        // Enter can commit it before sending.
        preedit_ = event->preeditString();
        QPlainTextEdit::inputMethodEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // The keypad flag is masked out so keypad Enter acts like Return; any other modifier, such
        // as Shift, falls through to the base class and inserts a line break.
        const auto mods = event->modifiers() & ~Qt::KeypadModifier;
        if (enter && mods == Qt::NoModifier) {
            _commitPreedit();
            owner_->_send();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    // A pasted screenshot or copied picture files are sent as pictures.
    [[nodiscard]] bool canInsertFromMimeData(const QMimeData* source) const override {
        return MiPhotoPrep::carriesPhotos(source) || QPlainTextEdit::canInsertFromMimeData(source);
    }
    void insertFromMimeData(const QMimeData* source) override {
        // Only content with no photo sources is pasted as text; with photos, nothing goes into the
        // field and the photos are sent instead.
        auto photos = MiPhotoPrep::sourcesOf(source);
        if (photos.isEmpty()) {
            QPlainTextEdit::insertFromMimeData(source);
            return;
        }
        owner_->sendPhotos(std::move(photos));
    }

  private:
    void _commitPreedit() {
        if (preedit_.isEmpty())
            return;
        // The platform's input method usually commits synchronously here…
        QGuiApplication::inputMethod()->commit();
        // If the input method did commit, the event it sent went through inputMethodEvent above
        // and emptied preedit_; a non-empty preedit_ here means it did not.
        if (preedit_.isEmpty())
            return;
        // …and where it did not, the syllable is committed by hand and the
        // input method told to forget it, so it cannot arrive a second time.
        QInputMethodEvent commit;
        commit.setCommitString(preedit_);
        // Cleared by hand, because the commit is dispatched to the base handler directly and not
        // through the override that would record the new preedit.
        preedit_.clear();
        QPlainTextEdit::inputMethodEvent(&commit);
        QGuiApplication::inputMethod()->reset();
    }

    MiComposer* owner_;
    QString preedit_;
};

/// The rounded fill behind the text field.
class MiComposer::FieldFrame : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(miColors(this).fill.toQColor());
        // The radius is capped at half the height so a low frame turns into a pill; for example, a
        // 40 px frame is drawn with radius 20 instead of 24.
        const qreal r = std::min<qreal>(kFieldRadius, height() / 2.0);
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
};

/// The composer's two painted icon buttons.
class MiComposer::IconButton : public MiIconButton {
  public:
    enum class Kind { sticker, picture, send };
    IconButton(Kind kind, const QString& tip, QWidget* parent) : MiIconButton(tip, kButton, parent), kind_(kind) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF center = QRectF(rect()).center();
        // Send is a filled accent circle with an upward arrow: a shaft of 0.7 × 20 = 14 px centred
        // on the button, and two head strokes 5.6 px to each side and 5.6 px below the tip.
        if (kind_ == Kind::send) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.accent.toQColor());
            p.drawEllipse(QRectF(rect()));
            QPen pen(c.onAccent.toQColor(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            const qreal h = kSendIcon * 0.7;
            p.drawLine(QPointF(center.x(), center.y() + h / 2), QPointF(center.x(), center.y() - h / 2));
            p.drawLine(QPointF(center.x() - h * 0.4, center.y() - h / 2 + h * 0.4),
                       QPointF(center.x(), center.y() - h / 2));
            p.drawLine(QPointF(center.x() + h * 0.4, center.y() - h / 2 + h * 0.4),
                       QPointF(center.x(), center.y() - h / 2));
            return;
        }
        // The hover fill appears only on an enabled button; a disabled button is drawn at 40%
        // opacity.
        if (underMouse() && isEnabled()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.fill.toQColor());
            p.drawEllipse(QRectF(rect()));
        }
        if (!isEnabled())
            p.setOpacity(0.4);
        if (kind_ == Kind::picture) {
            _paintPicture(p, center, c);
            return;
        }
        // Sticker is a smiley face: an outline circle of radius 10 (22 / 2 − 1), two 1.4 px dot
        // eyes, and a mouth arc of 140° starting at 200°, given to Qt in sixteenths of a degree.
        QPen pen(c.inkSoft.toQColor(), 1.8, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const qreal r = kStickerIcon / 2.0 - 1;
        p.drawEllipse(center, r, r);
        p.setBrush(c.inkSoft.toQColor());
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(center.x() - r * 0.38, center.y() - r * 0.25), 1.4, 1.4);
        p.drawEllipse(QPointF(center.x() + r * 0.38, center.y() - r * 0.25), 1.4, 1.4);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(center.x() - r * 0.5, center.y() - r * 0.35, r, r * 0.8), 200 * 16, 140 * 16);
    }

  private:
    // A framed landscape: sun and two hills.
    static void _paintPicture(QPainter& p, QPointF center, const MiColors& c) {
        // A 20 × 16 px frame centred on the button, with a hill line and a small sun inside.
        const QRectF frame(center.x() - kPictureIcon / 2.0, center.y() - kPictureIcon * 0.4, kPictureIcon,
                           kPictureIcon * 0.8);
        p.setPen(QPen(c.inkSoft.toQColor(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, 3.5, 3.5);
        p.drawPolyline(QPolygonF{{frame.left() + 2.5, frame.bottom() - 2.5},
                                 {frame.left() + frame.width() * 0.38, frame.top() + frame.height() * 0.5},
                                 {frame.left() + frame.width() * 0.58, frame.top() + frame.height() * 0.72},
                                 {frame.left() + frame.width() * 0.74, frame.top() + frame.height() * 0.56},
                                 {frame.right() - 2.5, frame.bottom() - 3.5}});
        p.setPen(Qt::NoPen);
        p.setBrush(c.inkSoft.toQColor());
        p.drawEllipse(QPointF(frame.right() - frame.width() * 0.27, frame.top() + frame.height() * 0.3), 1.8, 1.8);
    }

    Kind kind_;
};

MiComposer::MiComposer(state::Container& container, SendCallback onSend, StickerCallback onSticker, QWidget* parent)
    : QWidget(parent), onSend_(std::move(onSend)), onSticker_(std::move(onSticker)), container_(container) {
    // From top to bottom: the hidden trio bar, the hidden notice, then the input row; the notice
    // uses the trio bar's padding so their text lines up.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 1, 0, 0);
    column->setSpacing(0);
    trioBar_ = new MiTrioBar(this);
    trioBar_->hide();
    column->addWidget(trioBar_);
    notice_ = new MiText(QString(), &MiType::caption, &MiColors::danger, this);
    notice_->setObjectName(QStringLiteral("miComposerNotice"));
    notice_->setWordWrap(true);
    notice_->setContentsMargins(MiTrioBar::kPadH, MiTrioBar::kPadV, MiTrioBar::kPadH, 0);
    notice_->hide();
    column->addWidget(notice_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(kRowMarginH, kRowMarginV, kRowMarginH, kRowMarginV);
    row->setSpacing(kRowSpacing);
    stickerButton_ = new IconButton(IconButton::Kind::sticker, QStringLiteral("이모티콘"), this);
    connect(stickerButton_, &QAbstractButton::clicked, this, [this] { _openStickers(); });
    pictureButton_ = new IconButton(IconButton::Kind::picture, kPictureTip, this);
    connect(pictureButton_, &QAbstractButton::clicked, this, [this] { _openPictures(); });
    trioButton_ = new MiTrioButton(this);
    // The toggle does nothing while the assistant is unavailable.
    connect(trioButton_, &QAbstractButton::clicked, this, [this] {
        if (!unavailable_)
            _setTrio(!trio_);
    });
    auto* frame = new FieldFrame(this);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(kFieldPadH, kFieldPadV, kFieldPadH, kFieldPadV);
    field_ = new Field(this, frame);
    field_->setPlaceholderText(kHint);
    field_->setAccessibleName(kHint);
    frameLayout->addWidget(field_);
    sendButton_ = new IconButton(IconButton::Kind::send, QStringLiteral("보내기 (Enter)"), this);
    connect(sendButton_, &QAbstractButton::clicked, this, [this] { _send(); });

    row->addWidget(stickerButton_, 0, Qt::AlignBottom);
    row->addWidget(pictureButton_, 0, Qt::AlignBottom);
    row->addWidget(trioButton_, 0, Qt::AlignBottom);
    row->addWidget(frame, 1, Qt::AlignBottom);
    row->addWidget(sendButton_, 0, Qt::AlignBottom);
    column->addLayout(row);

    // Refits the field's height whenever its laid-out document size changes, so it grows and
    // shrinks with the number of lines.
    connect(field_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { _fitField(); });
    // The draft lives in the state, so a new composer (the chat page built
    // again) and a locked or hidden window keep what was typed.
    try {
        // The draft is restored only when it was stored under the current user's id, so one
        // account's text never appears for another.
        field_->setPlainText(
            container_.read(miDraftProvider).userId == _userId() ? container_.read(miDraftProvider).text : QString());
        field_->moveCursor(QTextCursor::End);
    } catch (...) { // a container without the state keeps no draft
    }
    // Every edit clears the notice and stores the field's text as the current user's draft; a
    // failed write is ignored and typing goes on.
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        showNotice(QString());
        try {
            container_.notifier(miDraftProvider).set(_userId(), field_->toPlainText());
        } catch (...) {
        }
    });
    // First fit, sized to the restored draft.
    _fitField();

    watcher_ = new state::WidgetWatcher(container, this, [this](state::WidgetWatcher& w) { _build(w); });
    // Runs _build once now, so the trio button shows the couple's state from the start.
    watcher_->rebuild();
}

QAbstractButton* MiComposer::trioButton() const {
    return trioButton_;
}
QPlainTextEdit* MiComposer::field() const {
    return field_;
}
QAbstractButton* MiComposer::sendButton() const {
    return sendButton_;
}
QAbstractButton* MiComposer::stickerButton() const {
    return stickerButton_;
}
QAbstractButton* MiComposer::pictureButton() const {
    return pictureButton_;
}
QWidget* MiComposer::trioBar() const {
    return trioBar_;
}

void MiComposer::_build(state::WidgetWatcher& w) {
    std::optional<MiCouple> couple;
    try {
        const auto value = w.watch(myCoupleProvider);
        // A null value leaves couple empty, the same as a read that throws.
        if (const auto* c = value.valueOrNull())
            couple = *c;
    } catch (...) {
        couple.reset(); // an unreadable couple counts as none
    }
    // A name that is blank after trimming falls back to "비서"; the assistant counts as unavailable
    // when there is no couple or it is switched off.
    aiName_ = couple && !couple->aiName.trimmed().isEmpty() ? couple->aiName : kDefaultAiName;
    unavailable_ = !couple || !couple->aiEnabled;
    trioButton_->set(trio_, unavailable_, aiName_);
    trioBar_->setName(aiName_);
    if (unavailable_ && trio_) {
        // Switched off just after this build, if still wanted then.
        QTimer::singleShot(0, this, [this] {
            if (trio_ && unavailable_)
                _setTrio(false);
        });
    }
}

// Keeps the button, the bar, the placeholder and the accessible name in step; the accessible name
// copies the placeholder so screen readers hear the current hint.
void MiComposer::_setTrio(bool on) {
    trio_ = on;
    trioButton_->set(trio_, unavailable_, aiName_);
    trioBar_->setVisible(on);
    field_->setPlaceholderText(on ? kTrioHint : kHint);
    field_->setAccessibleName(field_->placeholderText());
}

QString MiComposer::notice() const {
    // A hidden notice reads as empty, whatever text it last held.
    return notice_->isVisible() ? notice_->text() : QString();
}

// An empty text hides the notice line.
void MiComposer::showNotice(const QString& text) {
    notice_->setText(text);
    notice_->setVisible(!text.isEmpty());
}

QString MiComposer::_userId() const {
    // Gives an empty id when there is no user or the read throws; the draft is then compared and
    // stored under that empty id.
    try {
        if (const auto user = container_.read(currentUserProvider))
            return user->id;
    } catch (...) {
    }
    return {};
}

QString MiComposer::_refusal() {
    // With no sendCheck_ set, nothing is refused; either way the notice is updated, which also
    // clears an old refusal once sending works again.
    QString refusal = sendCheck_ ? sendCheck_() : QString();
    showNotice(refusal);
    return refusal;
}

void MiComposer::_send() {
    // Text that is empty after trimming sends nothing and leaves the field untouched.
    const QString text = field_->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    if (!_refusal().isEmpty()) { // the text stays for when sending works again
        field_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The field is cleared before onSend_ runs, and its textChanged handler stores an empty draft.
    // Trio is read before the callback and switched off after it, so it covers a single message.
    field_->clear();
    const bool withAssistant = trio_;
    if (onSend_)
        onSend_(text, withAssistant);
    if (withAssistant)
        _setTrio(false);
    field_->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> MiComposer::_openStickers() {
    // While the drawer is open, stickersOpen_ stays true and more clicks return at once.
    if (stickersOpen_)
        co_return; // one drawer at a time
    stickersOpen_ = true;
    QPointer<MiComposer> self(this);
    auto drawer = miShowStickerDrawer(this, &watcher_->container());
    const std::optional<QString> id = co_await std::move(drawer);
    // The composer may be destroyed while the drawer is awaited, so no member is touched until
    // self is checked.
    if (!self)
        co_return;
    stickersOpen_ = false;
    // The refusal is checked when a sticker is picked, not when the drawer opened, so a state
    // change in between counts; closing without a pick sends nothing.
    if (id && onSticker_ && _refusal().isEmpty())
        onSticker_(*id);
    // The callback may have changed the screen around the composer.
    if (self && self->isVisible())
        self->field_->setFocus(Qt::OtherFocusReason);
}

void MiComposer::_openPictures() {
    // Ignored while a batch is being prepared. The dialog deletes itself when closed, and open()
    // returns at once; the chosen paths arrive later through filesSelected.
    if (preparing_)
        return;
    auto* dialog = new QFileDialog(this, QStringLiteral("보낼 사진 고르기"),
                                   QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    dialog->setObjectName(QStringLiteral("miPictureDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(QStringLiteral("사진 (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.tif *.tiff)"));
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        QList<MiPhotoSource> sources;
        for (const auto& file : files)
            sources.append(MiPhotoSource::file(file));
        sendPhotos(std::move(sources));
    });
    dialog->open();
}

QCoro::Task<> MiComposer::sendPhotos(QList<MiPhotoSource> sources) {
    // Checked in order: nothing given, a batch already running, too many, then refused. Each check
    // stops before preparing begins, and only the busy and too-many cases show a notice of their
    // own here.
    if (sources.isEmpty())
        co_return;
    if (preparing_) { // one batch at a time keeps the messages in the order given
        showNotice(kPreparing);
        co_return;
    }
    if (sources.size() > MiPhotoPrep::kMaxPhotos) {
        showNotice(MiPhotoPrep::kTooMany);
        co_return;
    }
    if (!_refusal().isEmpty())
        co_return;
    QPointer<MiComposer> self(this);
    preparing_ = true;
    pictureButton_->setEnabled(false);
    // However the preparing ends (a result, a refusal or a thrown error),
    // the composer takes pictures again.
    const auto ready = qScopeGuard([self] {
        if (!self)
            return;
        self->preparing_ = false;
        self->pictureButton_->setEnabled(true);
    });
    MiPhotoBatch batch;
    try {
        // A preparer that throws turns into the unreadable-picture refusal, using the pasted
        // picture's name.
        batch = co_await preparer_(std::move(sources));
    } catch (...) {
        batch = MiPhotoPrep::kUnreadable.arg(MiPhotoPrep::kPastedName);
    }
    if (!self)
        co_return;
    // A batch is either a refusal text, which is shown, or the list of prepared photos.
    if (const auto* refusal = std::get_if<QString>(&batch)) {
        showNotice(*refusal);
        co_return;
    }
    // Checked again after preparing, since sending may have been refused in the meantime; nothing
    // is sent when there is no onPhotos_.
    if (!_refusal().isEmpty() || !onPhotos_)
        co_return;
    onPhotos_(std::get<QList<MiPreparedPhoto>>(std::move(batch)));
}

void MiComposer::_fitField() {
    // A plain-text document layout measures its height in lines, so three lines give docLines 3
    // and a height of 3 × lineSpacing + 2. Past kMaxLines the height stays the same and the cursor
    // is scrolled into view instead.
    const int docLines = static_cast<int>(std::ceil(field_->document()->documentLayout()->documentSize().height()));
    visibleLines_ = std::clamp(docLines, 1, kMaxLines);
    const int h = visibleLines_ * field_->fontMetrics().lineSpacing() + 2;
    // The fixed height is set only when it changed, which avoids a relayout on every keystroke.
    if (field_->height() != h || field_->minimumHeight() != h)
        field_->setFixedHeight(h);
    if (docLines > kMaxLines)
        field_->ensureCursorVisible();
}

void MiComposer::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.fillRect(rect(), c.surface.toQColor());
    // A 1 px line along the top, in the row that the column's top margin leaves free.
    p.fillRect(QRect(0, 0, width(), 1), c.line.toQColor());
}

void MiComposer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show takes focus, and it waits for the event loop so the window is laid out
    // first.
    if (focusedOnce_)
        return;
    focusedOnce_ = true;
    QPointer<QPlainTextEdit> field(field_);
    QTimer::singleShot(0, this, [field] {
        if (!field || !field->isVisible())
            return;
        // Not while something covers the composer (the lock screen laid over
        // the chat keeps its keyboard).
        QWidget* top = field->window();
        // Hit-tests the field's centre. If that point lands on a widget other than the field or
        // one of its children, something covers the composer and focus is left where it is.
        QWidget* hit = top->childAt(field->mapTo(top, field->rect().center()));
        if (hit && hit != field && !field->isAncestorOf(hit))
            return;
        field->setFocus(Qt::OtherFocusReason);
    });
}
