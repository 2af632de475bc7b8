#pragma once

#include "host/ocr_engine_abi.h"

#include <QImage>
#include <QString>

#include <memory>

// A warm Tesseract engine from the module libzentova_ocr.so: started once, then used for one picture after
// the other. Not thread-safe: one thread uses it.
class OcrEngine {
public:
    // No language data at all: the message the user sees.
    static constexpr const char *kNoEngineMessage = "Aucun moteur OCR disponible. Installez un module de langue "
                                                    "OCR (paquet tesseract-ocr-fra ou tesseract-ocr-eng).";

    OcrEngine(const OcrEngine &) = delete;
    OcrEngine &operator=(const OcrEngine &) = delete;
    ~OcrEngine();

    // Loads the module at `modulePath` (once per process; it is never unloaded) and starts an engine for
    // `languages` with the data of `dataPath`. Throws std::runtime_error (French text) when it cannot.
    static std::unique_ptr<OcrEngine> start(const QString &modulePath, const QString &dataPath,
        const QString &languages);

    // The text of `picture`, an 8-bit grey picture. Throws std::runtime_error when Tesseract fails.
    QString recognize(const QImage &picture);

private:
    OcrEngine() = default;

    ZentovaOcrEngine *m_engine = nullptr;
    ZentovaOcrRecognize m_recognize = nullptr;
    ZentovaOcrFreeText m_freeText = nullptr;
    ZentovaOcrDestroy m_destroy = nullptr;
};
