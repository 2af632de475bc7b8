#pragma once

#include "platform/picture_picker.h"

// The picture picker of the desktop's file chooser portal: several JPEG files.
class PortalPicturePicker : public PicturePicker {
public:
    void pickImages(Callback done) override;
};
