#include "host/ocr_channel_service.h"

#include "host/ocr_engine.h"
#include "host/ocr_picture.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <exception>
#include <pthread.h>

#ifndef ZENTOVA_TESSDATA_DIR
#define ZENTOVA_TESSDATA_DIR "/usr/share/tesseract-ocr/5/tessdata"
#endif

OcrChannelService::OcrChannelService(QString modulePath)
    : m_modulePath(std::move(modulePath))
{
    m_worker = std::thread([this] { work(); });
}

OcrChannelService::~OcrChannelService()
{
    if (m_channels)
        m_channels->setHandler(QString::fromLatin1(kChannel), {});
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void OcrChannelService::registerOn(MethodChannels &channels)
{
    m_channels = &channels;
    channels.setHandler(QString::fromLatin1(kChannel),
        [this](const QString &method, const QVariantMap &arguments, MethodReply reply) {
            handle(method, arguments, std::move(reply));
        });
}

void OcrChannelService::handle(const QString &method, const QVariantMap &arguments, MethodReply reply)
{
    if (method != QLatin1String("recognize")) {
        reply.notImplemented();
        return;
    }
    // Text only: a number or a list would otherwise turn into some path through QVariant's conversions. A
    // NUL would cut the path short where the file system reads it, naming another file.
    const QVariant value = arguments.value(QStringLiteral("path"));
    const QString path = value.typeId() == QMetaType::QString ? value.toString() : QString();
    if (path.isEmpty() || path.contains(QChar(u'\0'))) {
        reply.error(QStringLiteral("bad_args"), QStringLiteral("Paramètre 'path' manquant"));
        return;
    }
    auto job = std::make_shared<Job>();
    job->path = path;
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back({std::move(job), std::move(reply)});
    }
    m_wake.notify_one();
}

void OcrChannelService::work()
{
    pthread_setname_np(pthread_self(), "zentova-ocr");
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) {
            lock.unlock();
            // Tesseract ends on the thread it ran on.
            m_engine.reset();
            return;
        }
        const Call call = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        try {
            recognize(*call.job);
        } catch (const std::exception &failure) {
            call.job->error = QString::fromUtf8(failure.what());
        } catch (...) {
            call.job->error = QStringLiteral("Erreur OCR inconnue");
        }
        if (call.job->error.isEmpty())
            call.reply.success(call.job->text);
        else
            call.reply.error(QStringLiteral("ocr_failed"), call.job->error);
    }
}

void OcrChannelService::recognize(Job &job)
{
    const QImage picture = OcrPicture::load(job.path);
    // Started on the first picture, and again on a later one when it could not start (data installed since).
    if (!m_engine) {
        const QString folder = dataFolder();
        m_engine = OcrEngine::start(m_modulePath, folder, languageFor(QLocale::system(), folder));
    }
    const QString text = m_engine->recognize(picture);
    // A picture without text gives an empty answer, not a few stray line breaks.
    job.text = text.trimmed().isEmpty() ? QString() : text;
}

QString OcrChannelService::defaultModulePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libzentova_ocr.so");
}

QString OcrChannelService::dataFolder()
{
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    return prefix.isEmpty() ? QStringLiteral(ZENTOVA_TESSDATA_DIR) : prefix;
}

QString OcrChannelService::languageFor(const QLocale &locale, const QString &folder)
{
    const auto installed = [&folder](const QString &language) {
        return !language.isEmpty() && QFileInfo(folder + u'/' + language + QStringLiteral(".traineddata")).isFile();
    };
    QStringList names = locale.uiLanguages();
    names.prepend(locale.name());
    for (const QString &name : std::as_const(names)) {
        const QLocale::Language language = QLocale(name).language();
        if (language == QLocale::C || language == QLocale::AnyLanguage)
            continue;
        // Tesseract names its data by ISO 639-2 terminology codes: "fra", "deu", "eng".
        const QString code = QLocale::languageToCode(language, QLocale::ISO639Part2T);
        if (installed(code))
            return code;
    }
    return installed(QStringLiteral("eng")) ? QStringLiteral("eng") : QString();
}
