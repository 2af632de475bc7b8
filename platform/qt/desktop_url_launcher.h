#pragma once

#include "platform/url_launcher.h"

// Opens URLs through the desktop's services (xdg-open on Linux).
class DesktopUrlLauncher : public UrlLauncher {
public:
    bool openUrl(const QUrl &url) override;
};
