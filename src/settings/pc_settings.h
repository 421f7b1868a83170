#pragma once

#include <optional>

#include <state/state.h>

/// Two switches that apply to this computer only.
struct MiPcSettings {
    bool notify = true;
    bool notifyBody = true;

    [[nodiscard]] MiPcSettings copyWith(std::optional<bool> notify_ = std::nullopt,
                                        std::optional<bool> notifyBody_ = std::nullopt) const {
        return {notify_.value_or(notify), notifyBody_.value_or(notifyBody)};
    }
    bool operator==(const MiPcSettings&) const = default;
};

class PcSettingsNotifier : public state::Notifier<MiPcSettings> {
  public:
    static inline const QString kNotifyKey = QStringLiteral("pc_notify");
    static inline const QString kNotifyBodyKey = QStringLiteral("pc_notify_body");

    MiPcSettings build(state::Ref ref) override;
    void setNotify(bool value);
    void setNotifyBody(bool value);

  private:
    void _store(const QString& key, bool value);
};

extern const state::NotifierProvider<PcSettingsNotifier> pcSettingsProvider;
