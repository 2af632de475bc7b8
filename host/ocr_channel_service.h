#pragma once

#include "platform/method_channel.h"

#include <QLocale>
#include <QString>
#include <QVariantMap>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class OcrEngine;

// The host's text recognition for the application, served on the method channel "zentova/ocr": method
// "recognize" with {"path": picture file} answers the picture's text. Recognitions run one after the other
// on a worker thread of the service's own, with one Tesseract engine started on the first call and kept
// warm; the UI thread only checks the arguments and queues the call.
class OcrChannelService {
public:
    static constexpr const char *kChannel = "zentova/ocr";

    // `modulePath`: the Tesseract module (libzentova_ocr.so), by default beside the executable.
    explicit OcrChannelService(QString modulePath = defaultModulePath());
    // Waits for the recognition under way; calls still queued are answered "no_answer" by their replies.
    ~OcrChannelService();
    OcrChannelService(const OcrChannelService &) = delete;
    OcrChannelService &operator=(const OcrChannelService &) = delete;

    // Serves kChannel on `channels` (replacing a former handler) until this service goes.
    void registerOn(MethodChannels &channels);
    void handle(const QString &method, const QVariantMap &arguments, MethodReply reply);

    static QString defaultModulePath();
    // TESSDATA_PREFIX when set, else the system's Tesseract data folder.
    static QString dataFolder();
    // Tesseract's name of the first of the locale's languages that `folder` holds data for, else "eng" when
    // it holds English, else empty.
    static QString languageFor(const QLocale &locale, const QString &folder);

private:
    // Shared by the caller's side (the queue) and the worker; nobody frees it under the other.
    struct Job {
        QString path;
        QString text;
        QString error;
    };
    struct Call {
        std::shared_ptr<Job> job;
        MethodReply reply;
    };

    void work();
    void recognize(Job &job);

    QString m_modulePath;
    MethodChannels *m_channels = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Call> m_queue;
    bool m_stopping = false;
    // Used on the worker thread only.
    std::unique_ptr<OcrEngine> m_engine;
    std::thread m_worker;
};
