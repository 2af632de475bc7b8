#pragma once

#include <QByteArray>
#include <QString>

// Text of an HTTP answer in the charset it declares; JSON without a declared charset is UTF-8, any other
// body without a known charset Latin-1.
namespace HttpText {

QString decode(const QByteArray &contentType, const QByteArray &body);

// application/x-www-form-urlencoded body of the given fields, in their order.
QByteArray formBody(const QList<std::pair<QString, QString>> &fields);

} // namespace HttpText
