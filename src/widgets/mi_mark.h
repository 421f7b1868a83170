#pragma once

#include <QIcon>
#include <QPixmap>

/// The app's mark, decoded once per size and shared by the window icon and
/// every logo. Besides the 512 px picture there are 128 and 256 px copies
/// made at build time: decoding and scaling the large one cost about ten
/// milliseconds before the first frame.
/// The smallest copy at least `side` pixels wide (512 px when none is).
[[nodiscard]] const QPixmap& miMarkPixmap(int side = 512);

/// The mark as a window icon, in the sizes window managers show. The window
/// system is sent every size an icon has, so it holds these few small ones
/// instead of the 512 px mark (a megabyte per window).
[[nodiscard]] QIcon miMarkIcon();
