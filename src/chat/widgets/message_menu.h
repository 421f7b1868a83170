#pragma once

#include <functional>

#include <QPoint>
#include <QString>

#include "chat/models.h"

namespace state {
class Container;
}
class QWidget;

/// What a right click on `message` opens at `globalPos`, over `parent`: for
/// a failed message a menu to send it again or let it go, for any other the
/// reaction picker; nothing for a deleted message. A resend the conversation
/// refuses, or a failed photo that cannot be withdrawn, hands its reason to
/// `notice`. Nothing runs once `parent` is gone.
void miOpenMessageMenu(QWidget* parent, state::Container& container, const MiMessagePtr& message,
                       const QPoint& globalPos, const std::function<void(const QString&)>& notice);
