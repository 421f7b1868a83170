#pragma once

#include <functional>
#include <unordered_map>

#include <QObject>

#include "container.h"

namespace state {

/// Lets a widget watch providers: what one build watched is subscribed
/// until the next build, and any change schedules one rebuild on the event
/// loop (changes in one turn coalesce). Make it a child of the widget, so
/// the subscriptions end with the widget.
class WidgetWatcher : public QObject {
    Q_OBJECT
  public:
    using Build = std::function<void(WidgetWatcher&)>;

    WidgetWatcher(Container& container, QObject* owner, Build build);

    template <class P> typename P::State watch(const P& provider) {
        if (!subscriptions_.contains(&provider))
            subscriptions_.emplace(&provider,
                                   container_.subscribe(provider, [this](const auto&) { _scheduleRebuild(); }));
        return container_.read(provider);
    }
    template <class P> typename P::State read(const P& provider) { return container_.read(provider); }
    [[nodiscard]] Container& container() const { return container_; }

    /// Runs the build now, replacing the previous build's subscriptions.
    void rebuild();
    [[nodiscard]] bool rebuildPending() const { return pending_; }

  private:
    void _scheduleRebuild();

    Container& container_;
    Build build_;
    std::unordered_map<const ProviderBase*, Subscription> subscriptions_;
    bool pending_ = false;
};

} // namespace state
