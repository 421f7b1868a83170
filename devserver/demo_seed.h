#pragma once

#include <QJsonObject>

class MiDevContext;

// The demo data: the desktop's user "나" and the partner "하늘" with two weeks of
// history, a second couple that must stay invisible to them, sticker packs.
namespace MiDemoSeed {
// Empties everything first. Returns {me, partner, couple_id, other_couple_id, other_user}.
QJsonObject seed(MiDevContext& ctx);
// Points the seeded sticker packs at this run's address; a kept data directory
// may have been seeded by a run on another port.
void rebaseStickers(MiDevContext& ctx);
} // namespace MiDemoSeed
