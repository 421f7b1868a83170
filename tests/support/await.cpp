/*
 * Wraps a void task as a bool one so await<T>() can run it.
 */
#include "await.h"

namespace mitest::detail {

QCoro::Task<bool> finished(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

} // namespace mitest::detail
