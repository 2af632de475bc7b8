#pragma once

#include <QUrl>

// Opens a URL with the user's default handler (the browser for http and https).
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;

    // False when no handler could be started for it.
    virtual bool openUrl(const QUrl &url) = 0;
};
