#pragma once

#include <QImage>

class MiTheme;

/// `icon` with the unread `count` on a small disc in its top-right corner:
/// the disc in `accent`, the number in `onAccent` and the micro text style
/// (shrunk to fit), "99+" beyond 99. A count of 0 leaves the icon as it is.
QImage miTrayBadge(const QImage& icon, int count, const MiTheme& theme);

/// The same badge for a template image, which the menu bar draws in its own
/// monochrome from the alpha alone: the disc opaque, the number and a thin
/// ring around the disc cut out of it, so that the count reads on a light
/// and on a dark menu bar alike.
QImage miTrayTemplateBadge(const QImage& icon, int count, const MiTheme& theme);
