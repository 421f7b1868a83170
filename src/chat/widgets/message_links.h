#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QPoint>
#include <QTextLayout>
#include <QUrl>

#include "chat/text_links.h"

class QWidget;
struct MiColors;

/// Links are drawn in the accent; on own bubbles, which wear the accent,
/// in the bubble's text colour (the underline tells them apart).
[[nodiscard]] QColor miLinkColor(const MiColors& colors, bool onOwnBubble);
/// How the links of a text layout are drawn: in `color`, underlined.
[[nodiscard]] QList<QTextLayout::FormatRange> miLinkFormats(const QList<MiTextLink>& links, const QColor& color);

/// Clicks on the links of the painted thread: a press and a release on the
/// same link, without a drag in between, open it; a drag stays a selection and
/// a long press stays the reaction picker's. The pointer is a hand over a link.
class MiLinkClicks {
  public:
    using Opener = std::function<void(const QUrl&)>;

    /// `surface` is the widget whose pointer changes over links.
    explicit MiLinkClicks(QWidget* surface) : surface_(surface) {}

    void setOpener(Opener opener) { opener_ = std::move(opener); }

    /// A left press at `pos` over `link` (or none).
    void press(const MiTextLink* link, QPoint pos);
    /// The pointer moved to `pos` with the button held.
    void drag(QPoint pos);
    /// The press was taken for something else (the long-press picker).
    void cancel() { pressed_.reset(); }
    /// The release over `link` (or none); opens the pressed link if it is this
    /// one. Returns whether it opened.
    bool release(const MiTextLink* link);
    /// The pointer rests over `link` (or none) with no button held.
    void hover(const MiTextLink* link);

  private:
    QWidget* surface_;
    Opener opener_;
    std::optional<QUrl> pressed_;
    QPoint pressPos_;
    bool overLink_ = false;
};
