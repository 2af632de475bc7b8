// The Tesseract side of the OCR engine, built as a module of its own (see ocr_engine_abi.h for why).

#include "host/ocr_engine_abi.h"

#include <omp.h>
#include <tesseract/baseapi.h>

#include <memory>
#include <new>

struct ZentovaOcrEngine {
    tesseract::TessBaseAPI api;
};

#define ZENTOVA_OCR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Tesseract asks OpenMP for teams of four threads, which makes a recognition several times slower on a
// machine of two cores shared with the window. OMP_THREAD_LIMIT cannot help: libgomp reads it once when it
// is loaded, and Qt Core loads it before main() (through libb2). The limit of active levels is an ICV of
// the calling thread that libgomp reads on every parallel region: at 0, each region runs on this thread.
void keepOpenMpOnThisThread()
{
    omp_set_max_active_levels(0);
}

} // namespace

ZENTOVA_OCR_EXPORT ZentovaOcrEngine *zentova_ocr_create(const char *dataPath, const char *languages)
{
    try {
        keepOpenMpOnThisThread();
        auto engine = std::make_unique<ZentovaOcrEngine>();
        if (engine->api.Init(dataPath, languages, tesseract::OEM_DEFAULT) != 0)
            return nullptr;
        // A camera frame holds a few words scattered over a textured background: sparse text finds them
        // where a page layout finds none, and Sauvola's local threshold keeps a plate's letters that Otsu's
        // single threshold for the whole frame loses against the bodywork.
        engine->api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        engine->api.SetVariable("thresholding_method", "2");
        // A stronger contrast requirement than Tesseract's default (0.34) keeps the bodywork's speckles and a
        // plate's blue bands from merging with the last letters ("HJ" read as "H)").
        engine->api.SetVariable("thresholding_kfactor", "0.5");
        // Camera pictures carry no resolution; without one Tesseract warns on every call.
        engine->api.SetVariable("user_defined_dpi", "70");
        engine->api.SetVariable("debug_file", "/dev/null");
        return engine.release();
    } catch (...) {
        return nullptr;
    }
}

ZENTOVA_OCR_EXPORT char *zentova_ocr_recognize(ZentovaOcrEngine *engine, const unsigned char *grey, int width,
    int height, int bytesPerLine)
{
    try {
        // Per thread: the engine may be used on another thread than the one that created it.
        keepOpenMpOnThisThread();
        engine->api.SetImage(grey, width, height, 1, bytesPerLine);
        char *text = engine->api.GetUTF8Text();
        // The engine keeps its models, not the picture, between calls.
        engine->api.Clear();
        return text;
    } catch (...) {
        engine->api.Clear();
        return nullptr;
    }
}

ZENTOVA_OCR_EXPORT void zentova_ocr_free_text(char *text)
{
    delete[] text;
}

ZENTOVA_OCR_EXPORT void zentova_ocr_destroy(ZentovaOcrEngine *engine)
{
    if (engine)
        engine->api.End();
    delete engine;
}
