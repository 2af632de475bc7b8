#include "app/features/photos/presentation/camera_capture_page.h"

CameraCapturePage::CameraCapturePage(QObject *parent)
    : QObject(parent)
{
}

CameraCapturePage::~CameraCapturePage() = default;
