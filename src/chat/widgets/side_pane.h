#pragma once

#include <optional>

#include <QWidget>

#include "session/session_providers.h"

class MiPartnerAvatar;
class MiText;

/// The wide window's left pane: the product name, a card with the partner,
/// and the sign-out button at the bottom. The pane only asks; the screen acts.
class MiChatSidePane : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 260;
    static constexpr int kAvatarRadius = 18;

    explicit MiChatSidePane(QWidget* parent = nullptr);

    void set(const std::optional<MiProfile>& partner);

  signals:
    void signOutRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    MiPartnerAvatar* avatar_;
    MiText* name_;
};
