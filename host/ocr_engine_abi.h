#pragma once

// The functions of the Tesseract module (libzentova_ocr.so). The host never links Tesseract itself: the
// module and its libraries (Leptonica and the image codecs) are loaded on the first recognition, so a run
// that never scans a plate does not pay for them at start.

extern "C" {

struct ZentovaOcrEngine;

// An engine for `languages` ("fra", "eng+fra") from the .traineddata files of `dataPath`, set up for whole
// camera frames; null when Tesseract cannot start.
using ZentovaOcrCreate = ZentovaOcrEngine *(*)(const char *dataPath, const char *languages);
// The UTF-8 text of an 8-bit grey picture, to be freed with ZentovaOcrFreeText; null when it failed.
using ZentovaOcrRecognize = char *(*)(ZentovaOcrEngine *engine, const unsigned char *grey, int width, int height,
    int bytesPerLine);
using ZentovaOcrFreeText = void (*)(char *text);
using ZentovaOcrDestroy = void (*)(ZentovaOcrEngine *engine);

}
