#include "media_drawer.h"

#include "chat/chat_providers.h"
#include "chat/chat_repository.h"

namespace {
// Equal counts notify nobody, so the gallery ignores reactions, read marks
// and text messages.
const state::Provider<int> mediaCountProvider{"mediaCountProvider", [](const state::Ref& ref) {
                                                  const auto chat = ref.watch(chatProvider);
                                                  const auto* data = chat.valueOrNull();
                                                  if (!data)
                                                      return 0;
                                                  int count = 0;
                                                  for (const auto& m : data->messages)
                                                      count += m->hasMedia() ? 1 : 0;
                                                  return count;
                                              }};
} // namespace

const state::FutureProvider<QList<MiMediaItem>> chatMediaProvider{
    "chatMediaProvider", [](state::Ref ref) -> QCoro::Task<QList<MiMediaItem>> {
        ref.watch(mediaCountProvider);
        auto repo = ref.read(chatRepositoryProvider);
        auto items = co_await repo->fetchMedia();
        co_return items;
    }};
