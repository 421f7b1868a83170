#include "link_opener_provider.h"

#include <QDesktopServices>
#include <QUrl>

const state::Provider<std::shared_ptr<const MiLinkOpener>> linkOpenerProvider{
    "linkOpenerProvider", [](const state::Ref&) {
        return std::make_shared<const MiLinkOpener>([](const QUrl& url) { QDesktopServices::openUrl(url); });
    }};
