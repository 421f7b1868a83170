#pragma once

#include <QIcon>
#include <QPixmap>

/// The app's mark (512 px), decoded once and shared by the window icon and
/// every logo: each decode costs a megabyte and milliseconds at start-up.
[[nodiscard]] const QPixmap& miMarkPixmap();

/// The mark as a window icon, in the sizes window managers show. The window
/// system is sent every size an icon has, so it holds these few small ones
/// instead of the 512 px mark (a megabyte per window).
[[nodiscard]] QIcon miMarkIcon();
