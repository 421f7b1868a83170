#include "fake_tray.h"

#include "../service_error.h"

namespace services::fakes {

void FakeTray::_command(const QString& name) {
    log->add(QStringLiteral("tray.") + name);
    if (fail)
        throw ServiceError("tray refused");
}

void FakeTray::setIcon(const QString& path, bool isTemplate) {
    _command(QStringLiteral("setIcon"));
    iconPath = path;
    iconImage = QImage();
    iconIsTemplate = isTemplate;
    destroyed = false;
}

void FakeTray::setIconImage(const QImage& image, bool isTemplate) {
    _command(QStringLiteral("setIconImage"));
    iconImage = image;
    iconIsTemplate = isTemplate;
    destroyed = false;
}

void FakeTray::setToolTip(const QString& text) {
    _command(QStringLiteral("setToolTip"));
    toolTip = text;
}

void FakeTray::setMenu(const QList<TrayMenuItem>& items) {
    _command(QStringLiteral("setMenu"));
    menu = items;
}

void FakeTray::popUpMenu() {
    _command(QStringLiteral("popUpMenu"));
}

void FakeTray::showMessage(const QString& title, const QString& body) {
    _command(QStringLiteral("showMessage"));
    messages.append({title, body});
}

void FakeTray::destroy() {
    _command(QStringLiteral("destroy"));
    destroyed = true;
}

} // namespace services::fakes
