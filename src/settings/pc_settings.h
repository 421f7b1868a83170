#pragma once

#include <optional>

#include <state/state.h>

/// Switches that apply to this computer only.
struct MiPcSettings {
    bool notify = true;
    bool notifyBody = true;
    /// Every launch starts locked when a PIN is set (off: it starts unlocked).
    bool lockAtStart = false;

    [[nodiscard]] MiPcSettings copyWith(std::optional<bool> notify_ = std::nullopt,
                                        std::optional<bool> notifyBody_ = std::nullopt,
                                        std::optional<bool> lockAtStart_ = std::nullopt) const {
        return {notify_.value_or(notify), notifyBody_.value_or(notifyBody), lockAtStart_.value_or(lockAtStart)};
    }
    bool operator==(const MiPcSettings&) const = default;
};

class PcSettingsNotifier : public state::Notifier<MiPcSettings> {
  public:
    static inline const QString kNotifyKey = QStringLiteral("pc_notify");
    static inline const QString kNotifyBodyKey = QStringLiteral("pc_notify_body");
    static inline const QString kLockAtStartKey = QStringLiteral("pc_lock_at_start");

    MiPcSettings build(state::Ref ref) override;
    void setNotify(bool value);
    void setNotifyBody(bool value);
    void setLockAtStart(bool value);

  private:
    void _store(const QString& key, bool value);
};

extern const state::NotifierProvider<PcSettingsNotifier> pcSettingsProvider;
