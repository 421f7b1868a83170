#pragma once

#include <optional>

#include <QStringList>
#include <QWidget>

#include "session/session_providers.h"

class MiAssistantBadge;
class MiPartnerAvatar;
class MiText;

/// The chat screen's top bar: in the narrow window the partner (initial,
/// name, days together), then the assistant's badge and the four buttons.
/// The buttons only ask; the screen acts.
class MiChatTopBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 56;
    static constexpr int kAvatarRadius = 14;

    explicit MiChatTopBar(QWidget* parent = nullptr);

    void set(const std::optional<MiProfile>& partner, const std::optional<MiCouple>& couple);
    /// The wide layout keeps the partner's space empty so the buttons stay right.
    void setShowPartner(bool show);
    /// The partner's initial, name and days together, as shown.
    [[nodiscard]] QStringList texts() const;

  signals:
    void searchRequested();
    void mediaRequested();
    void lockRequested();
    void settingsRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void _elideName();

    QWidget* partner_;
    MiPartnerAvatar* avatar_;
    MiText* name_;
    MiText* days_;
    MiAssistantBadge* badge_;
    QString fullName_;
};
