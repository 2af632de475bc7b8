/*
 * Holds one process-wide pointer to the platform registry and hands out the services it refers to.
 * Every service accessor goes through platform(), so setPlatform has to come first. Nothing here
 * owns the registry or its services, which must outlive their use.
 */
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
    // Q_ASSERT_X is compiled out of release builds by default, so setting the registry first is
    // the caller's duty.
    Q_ASSERT_X(g_registry, "AppContext", "the platform registry is set before the application starts");
    return *g_registry;
}

PreferenceStore &AppContext::preferences()
{
    Q_ASSERT_X(platform().preferences, "AppContext", "no preference store in the platform registry");
    return *platform().preferences;
}

// Looks the service up on each call, so a registry set later takes effect at the next call, not in
// references already held.
WakeLock &AppContext::wakeLock()
{
    Q_ASSERT_X(platform().wakeLock, "AppContext", "no wakeLock in the platform registry");
    return *platform().wakeLock;
}

ShareSheet &AppContext::shareSheet()
{
    Q_ASSERT_X(platform().shareSheet, "AppContext", "no shareSheet in the platform registry");
    return *platform().shareSheet;
}

PicturePicker &AppContext::picturePicker()
{
    Q_ASSERT_X(platform().picturePicker, "AppContext", "no picturePicker in the platform registry");
    return *platform().picturePicker;
}

SoundPlayer &AppContext::sound()
{
    Q_ASSERT_X(platform().sound, "AppContext", "no sound in the platform registry");
    return *platform().sound;
}

Clipboard &AppContext::clipboard()
{
    Q_ASSERT_X(platform().clipboard, "AppContext", "no clipboard in the platform registry");
    return *platform().clipboard;
}

MethodChannels &AppContext::methodChannels()
{
    Q_ASSERT_X(platform().methodChannels, "AppContext", "no methodChannels in the platform registry");
    return *platform().methodChannels;
}
