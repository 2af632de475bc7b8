#pragma once

#include "platform/platform_registry.h"

class Clipboard;
class MethodChannels;
class PicturePicker;
class PreferenceStore;
class ShareSheet;
class SoundPlayer;
class WakeLock;

// Access to the platform registry that the host (or a test) handed to the application.
class AppContext {
public:
    static void setPlatform(PlatformRegistry *registry);
    static PlatformRegistry &platform();
    static PreferenceStore &preferences();
    static WakeLock &wakeLock();
    static ShareSheet &shareSheet();
    static PicturePicker &picturePicker();
    static SoundPlayer &sound();
    static Clipboard &clipboard();
    static MethodChannels &methodChannels();
};
