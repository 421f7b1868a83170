#pragma once

#include <functional>

class QWidget;

/// Runs mireo_desktop: creates the application, the main window and the Qt
/// plug-ins, starts the app and returns the event loop's exit code.
/// `attach`, when given, sees the main window once the application exists
/// (the end-to-end build hangs its inspector there).
int miRunHost(int argc, char* argv[], const std::function<void(QWidget& window)>& attach = {});
