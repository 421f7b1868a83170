#pragma once

// Runs a task to its end on the test's event loop. QCoro::waitFor never
// returns when the task throws; these rethrow its failure instead.
#include <exception>
#include <optional>
#include <stdexcept>

#include <QCoroTask>
#include <QTest>

#include <supabase/error.h>

namespace mitest {

namespace detail {
template <class T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>* value, std::exception_ptr* error, bool* done) {
    try {
        auto result = co_await std::move(task);
        value->emplace(std::move(result));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
QCoro::Task<bool> finished(QCoro::Task<> task);
} // namespace detail

constexpr int kAwaitTimeoutMs = 30000;

/// The task's result; its exception rethrown; std::runtime_error when it has
/// not finished within `timeoutMs`.
template <class T> T await(QCoro::Task<T> task, int timeoutMs = kAwaitTimeoutMs) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    detail::settle(std::move(task), &value, &error, &done);
    if (!QTest::qWaitFor([&done] { return done; }, timeoutMs))
        throw std::runtime_error("task did not finish");
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}
inline void await(QCoro::Task<> task, int timeoutMs = kAwaitTimeoutMs) {
    await(detail::finished(std::move(task)), timeoutMs);
}

/// The error the task raises; std::runtime_error when it raises none.
template <class E = supabase::Error, class T> E errorOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("expected the task to fail");
}

} // namespace mitest
