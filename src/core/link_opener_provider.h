#pragma once

#include <functional>
#include <memory>

#include <state/state.h>

class QUrl;

/// Opens an address from a message outside the app.
using MiLinkOpener = std::function<void(const QUrl&)>;

/// The desktop's browser or mail program (QDesktopServices::openUrl, which
/// the end-to-end build redirects with its own handlers); tests give a recorder.
extern const state::Provider<std::shared_ptr<const MiLinkOpener>> linkOpenerProvider;
