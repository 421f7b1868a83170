#pragma once

#include <functional>
#include <optional>

#include <QCoroTask>
#include <QString>

#include <state/state.h>

/// A newer version of the desktop app that can be installed.
struct MiUpdate {
    QString version;
    bool operator==(const MiUpdate&) const = default;
};

/// The available update, or none. No update source exists, so it answers
/// none at once.
extern const state::FutureProvider<std::optional<MiUpdate>> updateProvider;

/// Progress of a download, 0 to 1.
using MiUpdateProgress = std::function<void(double)>;

/// The text shown when an update could not be installed.
inline const QString kMiUpdateFailed = QStringLiteral("업데이트하지 못했어요. 잠시 뒤 다시 시도해 주세요.");

/// Downloads and installs `update`, reporting progress through `onProgress`;
/// answers an error text, or none on success. With no installer here it
/// always answers the failure text (on a later turn of the event loop).
[[nodiscard]] QCoro::Task<std::optional<QString>> miRunUpdate(MiUpdate update, MiUpdateProgress onProgress);
