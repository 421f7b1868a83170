/*
 * Defines the provider kinds a Container turns into elements: plain values, one-shot asynchronous
 * tasks, streams fed through a StreamRef, and notifier objects whose build is either synchronous
 * or a task. Each provider keeps a create function or factory and passes it to a fresh element in
 * createElement; overrideWith builds the same element type with another function, and
 * overrideWithValue pins a fixed state. Asynchronous elements move to a loading state, then the
 * outcome goes through settle only while the build's Ref is still mounted. awaitFuture lets one
 * computation suspend until another asynchronous provider stops loading.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QCoroSignal>
#include <QCoroTask>

#include "async_value.h"
#include "container.h"

namespace state {

namespace detail {

// Delivers the outcome of an asynchronous computation unless a newer
// computation (or the container's end) has superseded it.
template <class T>
QCoro::Task<> awaitInto(QCoro::Task<T> task, Ref ref,
                        std::function<void(std::optional<T>, std::exception_ptr)> deliver) {
    std::optional<T> value;
    std::exception_ptr error;
    // Catching everything turns any exception from the task into an exception_ptr for deliver, so
    // success and failure leave through the same callback.
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    // Checked after the suspension, because the ref can be unmounted while the task runs; a stale
    // outcome is then dropped instead of overwriting a newer build's state.
    if (!ref.mounted())
        co_return;
    deliver(std::move(value), error);
}

// With a current state, its toLoading() carries it into loading; before any state exists
// S::loading() is used, so S must provide both.
template <class S> void startLoading(Element<S>& element) {
    const auto* current = element.peek();
    element.setState(current ? current->toLoading() : S::loading());
}

// A value always replaces the state with data; a failure goes through withError on the current
// state, or becomes a bare error state when there is none yet.
template <class T> void settle(Element<AsyncValue<T>>& element, std::optional<T> value, std::exception_ptr error) {
    if (value) {
        element.setState(AsyncValue<T>::data(std::move(*value)));
        return;
    }
    const auto* current = element.peek();
    element.setState(current ? current->withError(error) : AsyncValue<T>::error(error));
}

} // namespace detail

/// A synchronous value computed from other providers.
template <class T> class Provider : public ProviderBase {
  public:
    using State = T;
    using Create = std::function<T(Ref)>;

    // Each build calls create_ and stores its return value as the state synchronously.
    class ElementType : public Element<T> {
      public:
        ElementType(Container& c, const ProviderBase& p, Create create)
            : Element<T>(c, p), create_(std::move(create)) {}

      protected:
        void runBuild(const Ref& ref) override { this->setState(create_(ref)); }

      private:
        Create create_;
    };

    Provider(const char* name, Create create) : ProviderBase(name), create_(std::move(create)) {}

    [[nodiscard]] std::unique_ptr<ElementBase> createElement(Container& c) const override {
        return std::make_unique<ElementType>(c, *this, create_);
    }
    [[nodiscard]] Override overrideWith(Create create) const {
        // The lambda captures this, so the provider must outlive any container holding the
        // override.
        return {this, [this, create](Container& c) { return std::make_unique<ElementType>(c, *this, create); }};
    }
    [[nodiscard]] Override overrideWithValue(T value) const {
        // The value is copied into the lambda and returned on every build.
        return overrideWith([value](const Ref&) { return value; });
    }

  private:
    Create create_;
};

/// One asynchronous result; recomputing keeps the previous data while loading.
template <class T> class FutureProvider : public ProviderBase {
  public:
    using State = AsyncValue<T>;
    using Create = std::function<QCoro::Task<T>(Ref)>;

    class ElementType : public Element<State> {
      public:
        // fixed_ is set only by overrideWithValue, which also passes an empty create_.
        ElementType(Container& c, const ProviderBase& p, Create create, std::optional<State> fixed = {})
            : Element<State>(c, p), create_(std::move(create)), fixed_(std::move(fixed)) {}

      protected:
        void runBuild(const Ref& ref) override {
            // Returning here keeps the empty create_ from ever being invoked.
            if (fixed_) {
                this->setState(*fixed_);
                return;
            }
            detail::startLoading(*this);
            // The delivery lambda writes to this element only after awaitInto's mounted check.
            detail::awaitInto<T>(create_(ref), ref, [this](std::optional<T> v, std::exception_ptr e) {
                detail::settle(*this, std::move(v), e);
            });
        }

      private:
        Create create_;
        std::optional<State> fixed_;
    };

    FutureProvider(const char* name, Create create) : ProviderBase(name), create_(std::move(create)) {}

    [[nodiscard]] std::unique_ptr<ElementBase> createElement(Container& c) const override {
        return std::make_unique<ElementType>(c, *this, create_);
    }
    [[nodiscard]] Override overrideWith(Create create) const {
        return {this, [this, create](Container& c) { return std::make_unique<ElementType>(c, *this, create); }};
    }
    [[nodiscard]] Override overrideWithValue(State value) const {
        return {this, [this, value](Container& c) { return std::make_unique<ElementType>(c, *this, Create{}, value); }};
    }

  private:
    Create create_;
};

/// The ref of a stream provider's computation: it also feeds the values.
template <class T> class StreamRef : public Ref {
  public:
    // The element pointer lets the stream's callbacks write state long after create_ has returned.
    StreamRef(const Ref& ref, Element<AsyncValue<T>>& element) : Ref(ref), typed_(&element) {}

    // Each event replaces the whole state with data; events after unmount are dropped.
    void push(T value) const {
        if (mounted())
            typed_->setState(AsyncValue<T>::data(std::move(value)));
    }
    void pushError(std::exception_ptr error) const {
        // An error keeps whatever withError retains of the current state, as in a future provider.
        if (mounted())
            detail::settle(*typed_, std::nullopt, std::move(error));
    }

  private:
    Element<AsyncValue<T>>* typed_;
};

/// A value fed by a stream: loading until the first event, then the latest.
template <class T> class StreamProvider : public ProviderBase {
  public:
    using State = AsyncValue<T>;
    /// Subscribes to the source and registers the unsubscription with onDispose.
    using Create = std::function<void(StreamRef<T>)>;

    class ElementType : public Element<State> {
      public:
        ElementType(Container& c, const ProviderBase& p, Create create, std::optional<State> fixed = {})
            : Element<State>(c, p), create_(std::move(create)), fixed_(std::move(fixed)) {}

      protected:
        void runBuild(const Ref& ref) override {
            if (fixed_) {
                this->setState(*fixed_);
                return;
            }
            // Nothing is awaited: the state stays loading until something pushes through the
            // StreamRef.
            detail::startLoading(*this);
            create_(StreamRef<T>(ref, *this));
        }

      private:
        Create create_;
        std::optional<State> fixed_;
    };

    StreamProvider(const char* name, Create create) : ProviderBase(name), create_(std::move(create)) {}

    [[nodiscard]] std::unique_ptr<ElementBase> createElement(Container& c) const override {
        return std::make_unique<ElementType>(c, *this, create_);
    }
    [[nodiscard]] Override overrideWith(Create create) const {
        return {this, [this, create](Container& c) { return std::make_unique<ElementType>(c, *this, create); }};
    }
    [[nodiscard]] Override overrideWithValue(State value) const {
        return {this, [this, value](Container& c) { return std::make_unique<ElementType>(c, *this, Create{}, value); }};
    }

  private:
    Create create_;
};

template <class N> class NotifierElement;

/// State owned by an object whose operations change it. The same notifier
/// object lives across rebuilds; `build` runs again when a watched provider changes.
template <class S> class NotifierBase {
  public:
    using StateType = S;
    // Copying is deleted because element_ and ref_ bind one notifier to one element.
    NotifierBase() = default;
    virtual ~NotifierBase() = default;
    NotifierBase(const NotifierBase&) = delete;
    NotifierBase& operator=(const NotifierBase&) = delete;

    /// The current state; throws before the first build has produced one.
    [[nodiscard]] const S& state() const {
        // Before attachment element_ is null and before the first build peek() yields none; both
        // cases reach the throw.
        const auto* s = element_ ? element_->peek() : nullptr;
        if (!s)
            throw std::logic_error("notifier has no state yet");
        return *s;
    }
    [[nodiscard]] bool hasState() const { return element_ && element_->peek(); }
    // element_ is dereferenced unchecked, so this is valid only once NotifierElement::runBuild has
    // attached the notifier.
    void setState(S next) { element_->setState(std::move(next)); }

  protected:
    /// The ref of the latest build.
    [[nodiscard]] const Ref& ref() const { return *ref_; }

  private:
    template <class N> friend class NotifierElement;
    Element<S>* element_ = nullptr;
    // Replaced on every rebuild, so ref() always refers to the latest build.
    std::optional<Ref> ref_;
};

// build returns the state directly.
template <class T> class Notifier : public NotifierBase<T> {
  public:
    using BuildResult = T;
    virtual T build(Ref ref) = 0;
};

// The state is AsyncValue<T>; build returns the task whose outcome settles it.
template <class T> class AsyncNotifier : public NotifierBase<AsyncValue<T>> {
  public:
    using BuildResult = QCoro::Task<T>;
    using ValueType = T;
    virtual QCoro::Task<T> build(Ref ref) = 0;
};

template <class N> class NotifierElement : public Element<typename N::StateType> {
  public:
    using S = typename N::StateType;
    using Factory = std::function<std::unique_ptr<N>()>;

    NotifierElement(Container& c, const ProviderBase& p, Factory factory)
        : Element<S>(c, p), factory_(std::move(factory)) {}

    // notifier_ is created only inside runBuild, so ensureBuilt is called before dereferencing it.
    N& notifier() {
        this->ensureBuilt();
        return *notifier_;
    }

  protected:
    void runBuild(const Ref& ref) override {
        // The factory runs only on the first build; later rebuilds reuse the same object and just
        // refresh ref_, so its own fields survive recomputation.
        if (!notifier_) {
            notifier_ = factory_();
            notifier_->element_ = this;
        }
        notifier_->ref_ = ref;
        _buildInto(ref);
    }

  private:
    void _buildInto(const Ref& ref) {
        // Chosen at compile time: for AsyncNotifier<T>, S is AsyncValue<T> and Notifier<S> is not
        // a base, so the task goes through the same loading and settle path as a future provider.
        if constexpr (std::is_base_of_v<Notifier<S>, N>) {
            this->setState(notifier_->build(ref));
        } else {
            using T = typename N::ValueType;
            detail::startLoading(*this);
            detail::awaitInto<T>(notifier_->build(ref), ref, [this](std::optional<T> v, std::exception_ptr e) {
                detail::settle(*this, std::move(v), e);
            });
        }
    }

    Factory factory_;
    std::unique_ptr<N> notifier_;
};

/// Provider of a Notifier or AsyncNotifier subclass N.
template <class N> class NotifierProvider : public ProviderBase {
  public:
    using State = typename N::StateType;
    using ElementType = NotifierElement<N>;
    using Factory = typename ElementType::Factory;

    // The default factory needs N to be default-constructible only when it is used.
    explicit NotifierProvider(
        const char* name, Factory factory = [] { return std::make_unique<N>(); })
        : ProviderBase(name), factory_(std::move(factory)) {}

    [[nodiscard]] std::unique_ptr<ElementBase> createElement(Container& c) const override {
        return std::make_unique<ElementType>(c, *this, factory_);
    }
    /// Tests hand in a fake notifier (a subclass of N).
    [[nodiscard]] Override overrideWith(Factory factory) const {
        return {this, [this, factory](Container& c) { return std::make_unique<ElementType>(c, *this, factory); }};
    }

  private:
    Factory factory_;
};

// One template serves both notifier kinds because NotifierElement picks the build path.
template <class N> using AsyncNotifierProvider = NotifierProvider<N>;

namespace detail {
/// Completes once an asynchronous provider is no longer loading. A child of
/// the container, so it goes with it.
class SettleWaiter : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // Held by the waiter, so the container subscription ends when the waiter is deleted.
    Subscription subscription;
  signals:
    void settled();
};
} // namespace detail

/// Waits for an asynchronous provider's value: the data, or its error
/// thrown. With `watch`, the waiting computation is recomputed (and this one
/// dropped) when the provider changes.
template <class P> QCoro::Task<typename P::State::ValueType> awaitFuture(Ref ref, const P* provider, bool watch) {
    // watch makes the caller a dependent that is recomputed on change; read takes the value
    // without that.
    auto current = watch ? ref.watch(*provider) : ref.read(*provider);
    if (current.isLoading()) {
        // Parented to the container, so it is destroyed with it even if the provider never
        // settles; the QPointer tells whether it still exists.
        auto* waiter = new detail::SettleWaiter(&ref.container());
        QPointer<detail::SettleWaiter> guard(waiter);
        // Emits only for a non-loading state; intermediate loading updates are ignored.
        waiter->subscription = ref.container().subscribe(*provider, [waiter](const typename P::State& next) {
            if (!next.isLoading())
                emit waiter->settled();
        });
        co_await qCoro(waiter, &detail::SettleWaiter::settled);
        // deleteLater defers destruction to the event loop instead of deleting while the wake-up
        // may still be inside its notification.
        if (guard)
            guard->deleteLater();
        // Read again after waking, since the signal carries no state; any dependency was already
        // registered by the first call.
        current = ref.read(*provider);
    }
    // An error state is rethrown into the awaiting computation instead of returning a value.
    if (current.hasError())
        std::rethrow_exception(current.error());
    co_return current.value();
}

template <class P> QCoro::Task<typename P::State::ValueType> watchFuture(Ref ref, const P* provider) {
    return awaitFuture(std::move(ref), provider, true);
}
template <class P> QCoro::Task<typename P::State::ValueType> readFuture(Ref ref, const P* provider) {
    return awaitFuture(std::move(ref), provider, false);
}

} // namespace state
