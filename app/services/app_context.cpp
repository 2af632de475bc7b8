#include "app/services/app_context.h"

#include <QtGlobal>

namespace {
PlatformRegistry *g_registry = nullptr;
}

void AppContext::setPlatform(PlatformRegistry *registry)
{
    g_registry = registry;
}

PlatformRegistry &AppContext::platform()
{
    Q_ASSERT_X(g_registry, "AppContext", "the platform registry is set before the application starts");
    return *g_registry;
}

PreferenceStore &AppContext::preferences()
{
    Q_ASSERT_X(platform().preferences, "AppContext", "no preference store in the platform registry");
    return *platform().preferences;
}
