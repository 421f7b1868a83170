/*
 * Builds the fixed-width side column: a title, a rounded card holding the partner's avatar, name
 * and a fixed caption, a stretch, then a text-styled logout button at the bottom left. set()
 * refreshes the avatar and the one-line name when the partner profile changes, and a click on
 * logout emits signOutRequested. The pane fills its whole area with the surface colour behind its
 * children.
 */
#include "side_pane.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "chat/widgets/partner_avatar.h"
#include "theme/mi_theme.h"
#include "widgets/mi_card.h"
#include "widgets/mi_text.h"

namespace {
constexpr qreal kCardRadius = 20;
} // namespace

MiChatSidePane::MiChatSidePane(QWidget* parent) : QWidget(parent) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 20, 16, 16);
    column->setSpacing(0);
    column->addWidget(new MiText(QStringLiteral("미레온"), &MiType::title3, &MiColors::ink, this));
    column->addSpacing(20);
    auto* card = new MiCard(kCardRadius, this);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    avatar_ = new MiPartnerAvatar(kAvatarRadius, &MiType::bodyStrong, card);
    row->addWidget(avatar_);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    // Starts with the name miPartnerName gives for no profile, until set() supplies one.
    name_ = new MiText(miPartnerName(std::nullopt), &MiType::bodyStrong, &MiColors::ink, card);
    // No wrapping: set() shortens long names with an ellipsis instead.
    name_->setWordWrap(false);
    names->addWidget(name_);
    names->addWidget(new MiText(QStringLiteral("둘만의 대화"), &MiType::micro, &MiColors::inkFaint, card));
    row->addLayout(names, 1);
    column->addWidget(card);
    column->addStretch(1);
    auto* logout = new QPushButton(QStringLiteral("로그아웃"), this);
    logout->setProperty("miVariant", QStringLiteral("text"));
    logout->setCursor(Qt::PointingHandCursor);
    connect(logout, &QPushButton::clicked, this, &MiChatSidePane::signOutRequested);
    column->addWidget(logout, 0, Qt::AlignLeft);
}

void MiChatSidePane::set(const std::optional<MiProfile>& partner) {
    avatar_->setPartner(partner);
    // Elided to 100 pixels less than the pane's width, so a long name stays on one line and ends
    // in an ellipsis.
    name_->setText(name_->fontMetrics().elidedText(miPartnerName(partner), Qt::ElideRight, kWidth - 100));
}

void MiChatSidePane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Fills the whole pane, so the surface colour shows through the margins and spacing as well.
    p.fillRect(rect(), miColors(this).surface.toQColor());
}
