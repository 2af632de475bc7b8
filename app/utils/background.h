#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// The background worker: runs a function on a pool thread and resumes the awaiting coroutine on its own
// thread with the result. A failure thrown by the function is rethrown to the awaiter with its own type.
// Give the function copies of its input: it runs while the caller goes on.
namespace Background {

template <typename F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    if constexpr (std::is_void_v<R>) {
        // The future is named before it is awaited: GCC 12 destroys a temporary lambda's captures twice
        // when it is created inside the co_await expression.
        auto future = QtConcurrent::run([fn = std::move(fn)]() mutable {
            try {
                fn();
                return std::exception_ptr();
            } catch (...) {
                return std::current_exception();
            }
        });
        std::exception_ptr failure = co_await future;
        if (failure)
            std::rethrow_exception(failure);
    } else {
        struct Outcome {
            std::optional<R> value;
            std::exception_ptr failure;
        };
        auto future = QtConcurrent::run([fn = std::move(fn)]() mutable {
            Outcome o;
            try {
                o.value.emplace(fn());
            } catch (...) {
                o.failure = std::current_exception();
            }
            return o;
        });
        Outcome outcome = co_await future;
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
        co_return std::move(*outcome.value);
    }
}

} // namespace Background
