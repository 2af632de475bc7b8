#pragma once

class CameraProvider;
class Clipboard;
class IncomingLinks;
class Connectivity;
class LocationProvider;
class MethodChannels;
class PicturePicker;
class PreferenceStore;
class SecureStore;
class ShareSheet;
class SoundPlayer;
class UrlLauncher;
class UrlSchemeRegistry;
class WakeLock;

// The adapters of the platform facilities. The host creates and fills exactly one registry before the
// application starts and keeps it (and the adapters) alive for the whole run. Tests fill their own.
struct PlatformRegistry {
    PreferenceStore *preferences = nullptr;
    IncomingLinks *incomingLinks = nullptr;
    Connectivity *connectivity = nullptr;
    LocationProvider *location = nullptr;
    SecureStore *secureStore = nullptr;
    UrlLauncher *urlLauncher = nullptr;
    UrlSchemeRegistry *urlSchemes = nullptr;
    CameraProvider *cameras = nullptr;
    WakeLock *wakeLock = nullptr;
    ShareSheet *shareSheet = nullptr;
    PicturePicker *picturePicker = nullptr;
    SoundPlayer *sound = nullptr;
    Clipboard *clipboard = nullptr;
    MethodChannels *methodChannels = nullptr;
};
