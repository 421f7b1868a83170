#pragma once

#include <optional>

#include <QTimer>
#include <QWidget>

#include "auth/link_repository.h"

namespace state {
class Container;
}
namespace ui {
class BusyIndicator;
class QrView;
} // namespace ui
class MiText;
class QPushButton;

/// Fills the window while nobody is signed in: asks for a link code at
/// once, shows it as a QR code and as text with a live countdown, and waits
/// for the phone to confirm it.
class MiSignInScreen : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 360;
    static inline const QString kFailureText =
        QStringLiteral("서버에 닿지 못했어요. 인터넷을 확인하고 다시 시도해 주세요.");

    explicit MiSignInScreen(state::Container& container, QWidget* parent = nullptr);
    ~MiSignInScreen() override;

    /// Requests a code and waits for the link; also the retry action.
    QCoro::Task<> _open();

    [[nodiscard]] const std::optional<MiLinkSession>& currentLink() const { return link_; }
    [[nodiscard]] bool loading() const { return loading_; }
    [[nodiscard]] bool expired() const { return expired_; }
    [[nodiscard]] std::optional<QString> errorText() const { return error_; }
    /// What the middle box shows: "spinner", "retry" or "code".
    [[nodiscard]] QString cardContent() const;
    [[nodiscard]] QString countdownText() const;
    [[nodiscard]] QString hintText() const;
    [[nodiscard]] QPushButton* retryButton() const;

  private:
    class Card;
    class CodeText;

    void _rebuild();

    state::Container& container_;
    std::optional<MiLinkSession> link_;
    std::optional<QString> error_;
    bool loading_ = true;
    bool expired_ = false;
    QTimer ticker_;

    Card* card_;
    MiText* hint_;
    MiText* errorLabel_;
};
