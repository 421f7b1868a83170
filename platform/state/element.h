#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QPointer>

namespace state {

class Container;
class ProviderBase;
class Ref;

/// Thrown when a provider is read while it is being computed by itself.
class CircularDependency : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

/// The live state of one provider inside one container: its dependencies,
/// dependents, clean-ups and listeners. Typed state lives in Element<S>.
class ElementBase {
  public:
    ElementBase(Container& container, const ProviderBase& provider);
    virtual ~ElementBase();
    ElementBase(const ElementBase&) = delete;
    ElementBase& operator=(const ElementBase&) = delete;

    [[nodiscard]] const ProviderBase& provider() const { return provider_; }
    [[nodiscard]] Container& container() const { return container_; }
    [[nodiscard]] std::uint64_t generation() const { return generation_; }

    /// Computes the state if it was never computed or is out of date.
    void ensureBuilt();
    /// Marks the state out of date and recomputes it in the container's flush.
    void invalidate();
    /// Marks the state out of date; the caller flushes.
    void markDirty();

    void addDependency(ElementBase* dependency);
    void addDisposer(std::function<void()> fn);
    std::uint64_t addListener(std::function<void()> onChange, QPointer<QObject> context);
    void removeListener(std::uint64_t id);

    /// Runs the clean-ups of the current state; used on rebuild and when the
    /// container goes away.
    void dispose();

  protected:
    /// Computes the state for a new generation; typed elements call setState.
    virtual void runBuild(const Ref& ref) = 0;
    /// Called by typed elements after the state changed to a different value.
    void stateChanged();

  private:
    friend class Container;
    void _rebuild();
    void _notify();
    void _detachDependencies();

    struct Listener {
        std::function<void()> onChange;
        QPointer<QObject> context;
        bool hasContext = false;
    };

    Container& container_;
    const ProviderBase& provider_;
    std::vector<ElementBase*> dependencies_;
    std::vector<ElementBase*> dependents_;
    std::vector<std::function<void()>> disposers_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextListenerId_ = 1;
    std::exception_ptr buildError_;
    std::uint64_t generation_ = 0;
    int depth_ = 0; ///< longer dependency chains recompute later in a flush
    bool built_ = false;
    bool dirty_ = false;
    bool building_ = false;
    bool changedWhileBuilding_ = false;
};

template <class S> class Element : public ElementBase {
  public:
    using ElementBase::ElementBase;

    [[nodiscard]] const S& state() {
        ensureBuilt();
        if (!state_)
            throw std::logic_error("provider has no state");
        return *state_;
    }
    [[nodiscard]] const S* peek() const { return state_ ? &*state_ : nullptr; }

    /// Sets the state; an equal value notifies nobody.
    void setState(S next) {
        if constexpr (std::equality_comparable<S>) {
            if (state_ && *state_ == next)
                return;
        }
        state_ = std::move(next);
        stateChanged();
    }

  private:
    std::optional<S> state_;
};

} // namespace state
