#include "sticker_providers.h"

#include <supabase/client.h>

#include "core/supabase.h"

const state::FutureProvider<MiStickerPacks> stickerPacksProvider{
    "stickerPacksProvider", [](state::Ref ref) -> QCoro::Task<MiStickerPacks> {
        try {
            // Read, not watched: the catalog is the same for every user.
            auto query = ref.read(supabaseProvider)->from(QStringLiteral("mi_sticker_packs"));
            query.select()
                .eq(QStringLiteral("active"), QStringLiteral("true"))
                .order(QStringLiteral("sort"), true, false);
            const QJsonValue rows = co_await query.execute();
            co_return miStickerPacksFromRows(rows);
        } catch (...) {
            // Packs parsed before the failure go too: a half catalog would
            // show some packs and turn other stickers into placeholders.
            co_return MiStickerPacks{};
        }
    }};
