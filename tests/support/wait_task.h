/*
 * Runs the task inside a coroutine that catches its exception, lets QCoro::waitFor finish
 * normally, then rethrows that exception or returns the value.
 */
#pragma once

// QCoro::waitFor for tests, with the task's failure rethrown to the caller (QCoro 0.8's waitFor never
// returns when the awaited task throws).

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

template <typename T> T waitTask(QCoro::Task<T> task)
{
    // Set by reference from inside the coroutine, which is valid because waitFor blocks until the
    // coroutine ends.
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr &f) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                f = std::current_exception();
            }
        }(std::move(task), failure));
        if (failure)
            std::rethrow_exception(failure);
    } else {
        // The optional gives the failure path something to return, so T needs no default
        // constructor.
        std::optional<T> result
            = QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr &f) -> QCoro::Task<std::optional<T>> {
                  try {
                      co_return co_await std::move(t);
                  } catch (...) {
                      f = std::current_exception();
                  }
                  co_return std::nullopt;
              }(std::move(task), failure));
        if (failure)
            std::rethrow_exception(failure);
        // Empty only after a failure, which has been rethrown above.
        return std::move(*result);
    }
}
