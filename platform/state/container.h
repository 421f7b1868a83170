#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QPointer>

#include "element.h"

namespace state {

/// Descriptor of a provider: a named, global recipe. Its value lives in a
/// Container; the descriptor itself holds no state.
class ProviderBase {
  public:
    explicit ProviderBase(const char* name) : name_(name) {}
    virtual ~ProviderBase() = default;
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;

    [[nodiscard]] const char* name() const { return name_; }

    [[nodiscard]] virtual std::unique_ptr<ElementBase> createElement(Container& container) const = 0;

  private:
    const char* name_;
};

/// Replaces a provider's recipe inside one container (tests, alternative hosts).
struct Override {
    const ProviderBase* provider;
    std::function<std::unique_ptr<ElementBase>(Container&)> create;
};

/// Ends a listener when destroyed or reset; move-only.
class Subscription {
  public:
    Subscription() = default;
    Subscription(QPointer<Container> container, ElementBase* element, std::uint64_t id);
    ~Subscription();
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void reset();

  private:
    QPointer<Container> container_;
    ElementBase* element_ = nullptr;
    std::uint64_t id_ = 0;
};

/// Holds the values of all providers of one run; tests make their own.
/// Providers are created on first use and live as long as the container.
class Container : public QObject {
    Q_OBJECT
  public:
    explicit Container(std::vector<Override> overrides = {}, QObject* parent = nullptr);
    ~Container() override;

    template <class P> typename P::ElementType& element(const P& provider) {
        return static_cast<typename P::ElementType&>(_elementFor(provider));
    }
    template <class P> typename P::State read(const P& provider) { return element(provider).state(); }
    template <class P> auto& notifier(const P& provider) { return element(provider).notifier(); }
    void invalidate(const ProviderBase& provider) { _elementFor(provider).invalidate(); }

    /// Calls `onChange(next)` whenever the provider's value changes, until
    /// the context object is destroyed.
    template <class P, class F>
    void listen(const P& provider, QObject* context, F onChange, bool fireImmediately = false) {
        Q_ASSERT(context);
        (void)_addListener(provider, context, std::move(onChange), fireImmediately);
    }
    /// Calls `onChange(next)` whenever the provider's value changes, until
    /// the subscription ends.
    template <class P, class F>
    [[nodiscard]] Subscription subscribe(const P& provider, F onChange, bool fireImmediately = false) {
        auto [element, id] = _addListener(provider, nullptr, std::move(onChange), fireImmediately);
        return Subscription(this, element, id);
    }

    /// Whether a provider already has a value in this container.
    [[nodiscard]] bool contains(const ProviderBase& provider) const { return elements_.contains(&provider); }

  private:
    friend class ElementBase;
    ElementBase& _elementFor(const ProviderBase& provider);
    void _flush();

    template <class P, class F>
    std::pair<ElementBase*, std::uint64_t> _addListener(const P& provider, QObject* context, F onChange,
                                                        bool fireImmediately) {
        auto& el = element(provider);
        const auto& current = el.state(); // listening builds the provider
        if (fireImmediately)
            onChange(current);
        auto* typed = &el;
        auto id = el.addListener([typed, fn = std::move(onChange)]() { fn(typed->state()); }, context);
        return {&el, id};
    }

    std::unordered_map<const ProviderBase*, std::function<std::unique_ptr<ElementBase>(Container&)>> overrides_;
    std::unordered_map<const ProviderBase*, std::unique_ptr<ElementBase>> elements_;
    std::vector<ElementBase*> creationOrder_;
    std::vector<ElementBase*> dirty_;
    bool flushing_ = false;
    bool disposing_ = false;
};

/// What a provider's computation gets: watch, read, listen, invalidate and
/// clean-ups, bound to one computation. A ref whose computation was
/// superseded no longer adds dependencies and runs late clean-ups at once.
class Ref {
  public:
    Ref(Container& container, ElementBase& element)
        : container_(&container), element_(&element), generation_(element.generation()) {}

    /// Reads the provider and recomputes this one when it changes.
    template <class P> typename P::State watch(const P& provider) const {
        auto& el = checkedContainer().element(provider);
        auto value = el.state();
        if (mounted())
            element_->addDependency(&el);
        return value;
    }
    template <class P> typename P::State read(const P& provider) const { return checkedContainer().read(provider); }
    template <class P> auto& notifier(const P& provider) const { return checkedContainer().notifier(provider); }

    /// Calls `onChange(next)` on each change, until this computation is disposed.
    template <class P, class F> void listen(const P& provider, F onChange, bool fireImmediately = false) const {
        auto sub = std::make_shared<Subscription>(
            checkedContainer().subscribe(provider, std::move(onChange), fireImmediately));
        onDispose([sub] { sub->reset(); });
    }

    void invalidate(const ProviderBase& provider) const { checkedContainer().invalidate(provider); }
    void invalidateSelf() const {
        if (mounted())
            element_->invalidate();
    }
    void onDispose(std::function<void()> fn) const;

    /// False once the computation has been superseded or its container is gone.
    [[nodiscard]] bool mounted() const { return container_ && element_->generation() == generation_; }
    [[nodiscard]] Container& container() const { return checkedContainer(); }

  protected:
    [[nodiscard]] ElementBase& element() const { return *element_; }
    [[nodiscard]] Container& checkedContainer() const;

  private:
    QPointer<Container> container_;
    ElementBase* element_;
    std::uint64_t generation_;
};

} // namespace state
