#include "container.h"

#include <algorithm>

#include "async_value.h"

namespace state {

QString describeError(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// ---- ElementBase ----

ElementBase::ElementBase(Container& container, const ProviderBase& provider)
    : container_(container), provider_(provider) {}

ElementBase::~ElementBase() = default;

void ElementBase::ensureBuilt() {
    if (building_)
        throw CircularDependency(std::string("provider reads itself while computing: ") + provider_.name());
    if (!built_ || dirty_)
        _rebuild();
    if (buildError_)
        std::rethrow_exception(buildError_);
}

void ElementBase::invalidate() {
    markDirty();
    container_._flush();
}

void ElementBase::markDirty() {
    if (!built_ || dirty_)
        return;
    dirty_ = true;
    container_.dirty_.push_back(this);
}

void ElementBase::_rebuild() {
    dirty_ = false;
    dispose();
    _detachDependencies();
    ++generation_;
    depth_ = 0;
    building_ = true;
    changedWhileBuilding_ = false;
    buildError_ = nullptr;
    try {
        runBuild(Ref(container_, *this));
    } catch (...) {
        buildError_ = std::current_exception();
    }
    building_ = false;
    built_ = true;
    if (changedWhileBuilding_)
        _notify();
    if (dirty_) // a dependency changed while this was computing
        container_._flush();
}

void ElementBase::dispose() {
    auto disposers = std::move(disposers_);
    disposers_.clear();
    for (auto& fn : disposers)
        fn();
}

void ElementBase::_detachDependencies() {
    for (auto* dependency : dependencies_) {
        auto& list = dependency->dependents_;
        if (auto it = std::find(list.begin(), list.end(), this); it != list.end())
            list.erase(it);
    }
    dependencies_.clear();
}

void ElementBase::addDependency(ElementBase* dependency) {
    if (std::find(dependencies_.begin(), dependencies_.end(), dependency) != dependencies_.end())
        return;
    dependencies_.push_back(dependency);
    dependency->dependents_.push_back(this);
    depth_ = std::max(depth_, dependency->depth_ + 1);
}

void ElementBase::addDisposer(std::function<void()> fn) {
    disposers_.push_back(std::move(fn));
}

std::uint64_t ElementBase::addListener(std::function<void()> onChange, QPointer<QObject> context) {
    const auto id = nextListenerId_++;
    const bool hasContext = !context.isNull();
    listeners_.emplace(id, Listener{std::move(onChange), std::move(context), hasContext});
    return id;
}

void ElementBase::removeListener(std::uint64_t id) {
    listeners_.erase(id);
}

void ElementBase::stateChanged() {
    if (building_) {
        changedWhileBuilding_ = true;
        return;
    }
    _notify();
}

void ElementBase::_notify() {
    // Dependents first, so that listeners reading them pull fresh values.
    const auto dependents = dependents_;
    for (auto* dependent : dependents)
        dependent->markDirty();

    std::vector<std::uint64_t> ids;
    ids.reserve(listeners_.size());
    for (const auto& [id, listener] : listeners_)
        ids.push_back(id);
    for (auto id : ids) {
        auto it = listeners_.find(id);
        if (it == listeners_.end())
            continue;
        if (it->second.hasContext && it->second.context.isNull()) {
            listeners_.erase(it);
            continue;
        }
        auto fn = it->second.onChange; // the callback may remove itself
        fn();
    }
    container_._flush();
}

// ---- Subscription ----

Subscription::Subscription(QPointer<Container> container, ElementBase* element, std::uint64_t id)
    : container_(std::move(container)), element_(element), id_(id) {}

Subscription::~Subscription() {
    reset();
}

Subscription::Subscription(Subscription&& other) noexcept
    : container_(std::move(other.container_)), element_(other.element_), id_(other.id_) {
    other.element_ = nullptr;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        container_ = std::move(other.container_);
        element_ = other.element_;
        id_ = other.id_;
        other.element_ = nullptr;
    }
    return *this;
}

void Subscription::reset() {
    if (container_ && element_)
        element_->removeListener(id_);
    element_ = nullptr;
}

// ---- Container ----

Container::Container(std::vector<Override> overrides, QObject* parent) : QObject(parent) {
    for (auto& o : overrides)
        overrides_[o.provider] = std::move(o.create);
}

Container::~Container() {
    disposing_ = true;
    for (auto it = creationOrder_.rbegin(); it != creationOrder_.rend(); ++it)
        (*it)->dispose();
    for (auto it = creationOrder_.rbegin(); it != creationOrder_.rend(); ++it)
        elements_.erase(&(*it)->provider());
}

ElementBase& Container::_elementFor(const ProviderBase& provider) {
    if (auto it = elements_.find(&provider); it != elements_.end())
        return *it->second;
    std::unique_ptr<ElementBase> created;
    if (auto o = overrides_.find(&provider); o != overrides_.end())
        created = o->second(*this);
    else
        created = provider.createElement(*this);
    auto* raw = created.get();
    elements_.emplace(&provider, std::move(created));
    creationOrder_.push_back(raw);
    return *raw;
}

void Container::_flush() {
    if (flushing_ || disposing_)
        return;
    flushing_ = true;
    // Shallowest first: what an element watches is fresh before it recomputes,
    // so a change reaching it along two paths recomputes it once.
    while (!dirty_.empty()) {
        auto next = std::min_element(dirty_.begin(), dirty_.end(),
                                     [](const ElementBase* a, const ElementBase* b) { return a->depth_ < b->depth_; });
        auto* element = *next;
        dirty_.erase(next);
        if (element->dirty_ && !element->building_)
            element->_rebuild();
    }
    flushing_ = false;
}

// ---- Ref ----

void Ref::onDispose(std::function<void()> fn) const {
    if (!mounted()) {
        fn();
        return;
    }
    element_->addDisposer(std::move(fn));
}

Container& Ref::checkedContainer() const {
    if (!container_)
        throw std::logic_error("state container is gone");
    return *container_;
}

} // namespace state
