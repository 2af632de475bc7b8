/*
 * Binds the Tesseract module at run time and turns its C functions into calls that throw on
 * failure. start() loads the module, resolves its functions and creates the engine; recognize()
 * then works through those pointers, and the destructor hands the engine back to the module.
 */
#include "host/ocr_engine.h"

#include <QFile>
#include <QLibrary>

#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

OcrEngine::~OcrEngine()
{
    // Null when start() threw before an engine existed; m_destroy may be null then too.
    if (m_engine)
        m_destroy(m_engine);
}

std::unique_ptr<OcrEngine> OcrEngine::start(const QString &modulePath, const QString &dataPath,
    const QString &languages)
{
    // Never unloaded: Tesseract and libgomp keep threads and globals that do not survive an unload.
    QLibrary module(modulePath);
    module.setLoadHints(QLibrary::PreventUnloadHint);
    if (!module.load())
        fail(QStringLiteral("Module OCR introuvable : %1").arg(module.errorString()));
    const auto create = reinterpret_cast<ZentovaOcrCreate>(module.resolve("zentova_ocr_create"));
    std::unique_ptr<OcrEngine> engine(new OcrEngine);
    engine->m_recognize = reinterpret_cast<ZentovaOcrRecognize>(module.resolve("zentova_ocr_recognize"));
    engine->m_freeText = reinterpret_cast<ZentovaOcrFreeText>(module.resolve("zentova_ocr_free_text"));
    engine->m_destroy = reinterpret_cast<ZentovaOcrDestroy>(module.resolve("zentova_ocr_destroy"));
    if (!create || !engine->m_recognize || !engine->m_freeText || !engine->m_destroy)
        fail(QStringLiteral("Module OCR incomplet : %1").arg(modulePath));
    if (languages.isEmpty())
        fail(QString::fromUtf8(kNoEngineMessage));
    // Both encoded strings are temporaries, so their pointers hold only until this call returns.
    engine->m_engine = create(QFile::encodeName(dataPath).constData(), languages.toUtf8().constData());
    if (!engine->m_engine)
        fail(QString::fromUtf8(kNoEngineMessage));
    return engine;
}

QString OcrEngine::recognize(const QImage &picture)
{
    Q_ASSERT(picture.format() == QImage::Format_Grayscale8);
    // QImage pads rows to four bytes: a picture 1001 pixels wide has a stride of 1004.
    char *text = m_recognize(m_engine, picture.constBits(), picture.width(), picture.height(),
        int(picture.bytesPerLine()));
    if (!text)
        fail(QStringLiteral("La reconnaissance du texte a échoué"));
    QString result = QString::fromUtf8(text);
    // The module allocated this text, so the module frees it, once copied.
    m_freeText(text);
    return result;
}
