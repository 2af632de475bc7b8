#pragma once

#include <QString>

// Declares the running program as the current user's handler of a custom URL scheme, so that opening
// "scheme:..." starts it with the URL as its first argument.
class UrlSchemeRegistry {
public:
    virtual ~UrlSchemeRegistry() = default;

    // Returns an empty text on success, otherwise the failure's text.
    virtual QString registerScheme(const QString &scheme, const QString &executablePath) = 0;
};
