/*
 * Builds the chat screen's top bar and keeps it current: a partner block (avatar, name,
 * days-together line), the assistant badge, and four buttons whose clicks are passed on unchanged
 * as the bar's request signals. set() is called for each new partner and couple, and it only
 * touches labels whose text differs. The full name is held in fullName_, while name_ shows a copy
 * cut to its width; _elideName() recomputes that copy whenever a new name arrives and on every
 * resize.
 */
#include "chat_top_bar.h"

#include <algorithm>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "chat/widgets/assistant_badge.h"
#include "chat/widgets/bar_button.h"
#include "chat/widgets/partner_avatar.h"
#include "theme/mi_theme.h"
#include "widgets/mi_text.h"

// fullName_ starts from the name for no profile, so the name label has text before the first set()
// and before any layout.
MiChatTopBar::MiChatTopBar(QWidget* parent) : QWidget(parent), fullName_(miPartnerName(std::nullopt)) {
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 10, 1);
    row->setSpacing(8);
    partner_ = new QWidget(this);
    auto* partnerRow = new QHBoxLayout(partner_);
    partnerRow->setContentsMargins(0, 0, 0, 0);
    partnerRow->setSpacing(10);
    avatar_ = new MiPartnerAvatar(kAvatarRadius, &MiType::caption, partner_);
    partnerRow->addWidget(avatar_);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    name_ = new MiText(fullName_, &MiType::bodyStrong, &MiColors::ink, partner_);
    name_->setWordWrap(false);
    days_ = new MiText(QStringLiteral("함께"), &MiType::micro, &MiColors::inkFaint, partner_);
    days_->setWordWrap(false);
    names->addStretch();
    names->addWidget(name_);
    names->addWidget(days_);
    names->addStretch();
    partnerRow->addLayout(names, 1);
    row->addWidget(partner_, 1);
    row->addStretch(0);
    badge_ = new MiAssistantBadge(this);
    badge_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    // Each button's clicked signal is connected straight to one of the bar's own signals through a
    // member-function pointer, so a click only emits, e.g., searchRequested, and the screen does
    // the work.
    auto add = [&](MiBarButton::Icon icon, const QString& label, void (MiChatTopBar::*request)()) {
        auto* b = new MiBarButton(icon, label, this);
        connect(b, &QAbstractButton::clicked, this, request);
        row->addWidget(b);
    };
    add(MiBarButton::Icon::search, QStringLiteral("대화 검색"), &MiChatTopBar::searchRequested);
    add(MiBarButton::Icon::photos, QStringLiteral("사진과 영상"), &MiChatTopBar::mediaRequested);
    add(MiBarButton::Icon::lock, QStringLiteral("미레온 잠그기"), &MiChatTopBar::lockRequested);
    add(MiBarButton::Icon::settings, QStringLiteral("설정"), &MiChatTopBar::settingsRequested);
}

void MiChatTopBar::set(const std::optional<MiProfile>& partner, const std::optional<MiCouple>& couple) {
    // Set again for every change of the conversation: only what differs is
    // laid out and painted again.
    avatar_->setPartner(partner);
    const QString name = miPartnerName(partner);
    // The label is also cut again when it shows nothing, even if the name is unchanged, so an
    // empty label gets refilled.
    if (name != fullName_ || name_->text().isEmpty()) {
        fullName_ = name;
        _elideName();
    }
    // With a couple reporting 120 days, this reads "120일째 함께"; with no couple or no day count, it
    // reads just "함께".
    const auto days = couple ? couple->daysTogether() : std::nullopt;
    const QString together = days ? QStringLiteral("%1일째 함께").arg(*days) : QStringLiteral("함께");
    if (days_->text() != together)
        days_->setText(together);
    // The badge is switched on only when a couple exists and has its assistant enabled; the name
    // it gets comes from the couple, or from no couple.
    badge_->set(miAssistantName(couple), couple && couple->aiEnabled);
}

void MiChatTopBar::setShowPartner(bool show) {
    partner_->setVisible(show);
}

QStringList MiChatTopBar::texts() const {
    // Returns fullName_ rather than the label's text, so a name cut short on screen is still
    // reported whole.
    return {avatar_->text(), fullName_, days_->text()};
}

void MiChatTopBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The base handler runs first, then the name is cut again to the label's new width.
    _elideName();
}

void MiChatTopBar::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.fillRect(rect(), c.surface.toQColor());
    p.fillRect(QRect(0, height() - 1, width(), 1), c.line.toQColor());
}

void MiChatTopBar::_elideName() {
    // A floor of 40 px keeps a label that has no width yet from cutting the name down to nothing.
    const int avail = std::max(40, name_->width());
    name_->setText(name_->fontMetrics().elidedText(fullName_, Qt::ElideRight, avail));
    // The tooltip always carries the whole name, so a shortened one can still be read in full.
    name_->setToolTip(miPlainTip(fullName_));
}
