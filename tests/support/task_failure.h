#pragma once

#include "app/utils/app_exception.h"

#include <QCoroTask>
#include <QString>

#include <exception>

// QCoro::waitFor never returns from a task that throws: these await it inside a coroutine that catches.
namespace TaskFailure {

template <typename T> QCoro::Task<QString> caught(QCoro::Task<T> task)
{
    QString message = QStringLiteral("<no failure>");
    try {
        co_await task;
    } catch (const AppException &e) {
        message = e.message();
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    }
    co_return message;
}

// The failure's message (AppException::message() or what()), or "<no failure>".
template <typename T> QString of(QCoro::Task<T> task)
{
    return QCoro::waitFor(caught(std::move(task)));
}

} // namespace TaskFailure
