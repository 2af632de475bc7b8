#pragma once

#include "platform/url_scheme_registry.h"

// Linux form of a per-user URL scheme registration: a desktop entry in the user's applications folder
// declaring x-scheme-handler/<scheme>, made the default handler in the user's mimeapps.list.
class XdgUrlSchemeRegistry : public UrlSchemeRegistry {
public:
    QString registerScheme(const QString &scheme, const QString &executablePath) override;

    // Name of the desktop entry written for a scheme.
    static QString desktopFileName(const QString &scheme);
    // One argument of an Exec key as the desktop entry specification requires: quoted when it holds a
    // reserved character, with the string-level escapes of the file format applied.
    static QString execArgument(const QString &argument);
    // mimeapps.list content with `handler` made the default (and an added association) for `mimeType`;
    // everything else in it is kept.
    static QString withDefaultHandler(
        const QString &mimeapps, const QString &mimeType, const QString &handler);
};
