#pragma once

#include <functional>

#include <QtGlobal>

class QWidget;

namespace ui {

/// Whether top-level windows can have translucent parts. On X11 that needs a
/// compositing manager; without one translucent pixels show black. Asked of
/// the window system once per run.
[[nodiscard]] bool windowsCanBeTranslucent();
/// Replaces the check (tests); an empty function restores the real one.
void setTranslucencyCheck(std::function<bool()> check);

/// Gives the frameless top-level `window` a rounded outline of `radius`:
/// a translucent background where the window system composites, else a shape
/// mask of the rounded rectangle that follows the window's size. The window
/// paints its own rounded panel either way.
void roundWindow(QWidget* window, qreal radius);

} // namespace ui
