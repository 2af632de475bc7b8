#pragma once

#include "platform/platform_registry.h"

class PreferenceStore;

// Access to the platform registry that the host (or a test) handed to the application.
class AppContext {
public:
    static void setPlatform(PlatformRegistry *registry);
    static PlatformRegistry &platform();
    static PreferenceStore &preferences();
};
