// One step of the plate scanner on the host's side, against a bare Tesseract recognition of the same frame:
// the virtual camera takes a 1280 × 720 picture of a plate into a private folder, the OCR channel service
// reads it, the plate parser finds the plate, the picture is deleted. Then, while steps follow each other,
// a Qt Quick window runs an animation on the UI thread, whose frame intervals show whether the recognitions
// hold the UI thread. The offscreen platform with the software scene graph draws every frame on that thread.
//
//   ocr_bench [rounds]     (default 30)

#include "app/utils/plate_parser.h"
#include "bench_support.h"
#include "host/ocr_channel_service.h"
#include "host/ocr_engine.h"
#include "host/ocr_picture.h"
#include "platform/method_channel.h"
#include "platform/qt/virtual_camera.h"
#include "tests/support/isolated_home.h"
#include "tests/support/plate_picture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

const QString kPlate = QStringLiteral("FG-456-HJ");

// Runs the event loop until `done` or `limitMs`; whether `done` came.
bool waitFor(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

template <typename T> T result(QFuture<T> future)
{
    if (!waitFor([&future] { return future.isFinished(); }, 60000))
        throw std::runtime_error("the camera did not answer");
    if constexpr (std::is_void_v<T>)
        future.waitForFinished(); // rethrows a failure
    else
        return future.result();
}

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A window whose square turns without end: every frame is drawn by the UI thread (software scene graph).
std::unique_ptr<QQuickWindow> animatedWindow(QQmlEngine &engine)
{
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Window
        Window {
            width: 480; height: 320; visible: true; color: "#0e1338"
            Rectangle {
                anchors.centerIn: parent; width: 160; height: 160; color: "white"
                RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
            }
        })",
        QUrl());
    auto *window = qobject_cast<QQuickWindow *>(component.create());
    if (!window)
        throw std::runtime_error(component.errorString().toStdString());
    return std::unique_ptr<QQuickWindow>(window);
}

} // namespace

int main(int argc, char *argv[])
{
    IsolatedHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ocr_bench"));
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;

    try {
        QTemporaryDir cameraFolder;
        QTemporaryDir privateFolder;
        if (!cameraFolder.isValid() || !privateFolder.isValid()
            || !QFile::setPermissions(privateFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw std::runtime_error("no temporary folder");
        const QString framePath = cameraFolder.filePath(QStringLiteral("frame.jpg"));
        if (!PlatePicture::save(framePath, kPlate))
            throw std::runtime_error("cannot write the frame");

        MethodChannels channels;
        OcrChannelService service(QStringLiteral(ZENTOVA_OCR_MODULE));
        service.registerOn(channels);
        VirtualCameraController camera(cameraFolder.path());
        result(camera.initialize());

        QQmlEngine qml;
        const std::unique_ptr<QQuickWindow> window = animatedWindow(qml);
        QElapsedTimer frameClock;
        frameClock.start();
        bool recording = false;
        std::vector<double> frameStarts;
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&] {
            if (recording)
                frameStarts.push_back(msSince(frameClock));
        });

        // The scanner's step, as the host serves it.
        const auto step = [&]() -> QString {
            const QString picture = result(camera.takePicture(privateFolder.path()));
            const auto answer = std::make_shared<std::optional<MethodAnswer>>();
            channels.invoke(QString::fromLatin1(OcrChannelService::kChannel), QStringLiteral("recognize"),
                {{QStringLiteral("path"), picture}}, [answer](MethodAnswer given) { *answer = std::move(given); });
            if (!waitFor([&answer] { return answer->has_value(); }, 60000))
                throw std::runtime_error("the OCR channel did not answer");
            if ((*answer)->kind != MethodAnswer::Kind::success)
                throw std::runtime_error(("recognition failed: " + (*answer)->errorMessage).toStdString());
            const std::optional<QString> plate = PlateParser::findBestPlate((*answer)->value.toString());
            QFile::remove(picture);
            return plate.value_or(QString());
        };

        // The least work for the same text: a warm engine of the same module and settings on the frame
        // already decoded.
        const QString dataFolder = OcrChannelService::dataFolder();
        const std::unique_ptr<OcrEngine> bare = OcrEngine::start(QStringLiteral(ZENTOVA_OCR_MODULE), dataFolder,
            OcrChannelService::languageFor(QLocale::system(), dataFolder));
        const QImage decoded = OcrPicture::load(framePath);

        // One thread kept for the bare recognitions, as the service keeps its worker.
        QThreadPool bareThread;
        bareThread.setMaxThreadCount(1);
        bareThread.setExpiryTimeout(-1);
        std::vector<double> stepMs, bareMs;
        double firstStepMs = 0;
        // The window stays hidden while step and bare recognition are compared: its drawing competes for the
        // processor with the step only, the bare recognitions hold the UI thread.
        window->hide();
        const int threadsBefore = threadCount();
        // Step and bare recognition in turn, each on a thread other than the UI thread, so that both meet the
        // same processor conditions (the two cores of a small machine need not be equally fast).
        for (int round = -2; round < rounds; ++round) { // two rounds warm up
            QElapsedTimer clock;
            clock.start();
            const QString plate = step();
            const double stepTime = msSince(clock);
            if (round == -2)
                firstStepMs = stepTime;
            if (plate != kPlate)
                throw std::runtime_error(("the step read " + plate).toStdString());

            clock.start();
            const QString text = QtConcurrent::run(&bareThread, [&] { return bare->recognize(decoded); }).result();
            const double bareTime = msSince(clock);
            if (PlateParser::findBestPlate(text) != kPlate)
                throw std::runtime_error("the bare recognition did not read the plate");
            if (round >= 0) {
                stepMs.push_back(stepTime);
                bareMs.push_back(bareTime);
            }
        }
        // The window while steps follow each other without a pause.
        window->show();
        waitFor([] { return false; }, 500); // the window's first frames
        std::vector<double> drawnStepMs;
        recording = true;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer clock;
            clock.start();
            if (step() != kPlate)
                throw std::runtime_error("a step did not read the plate");
            drawnStepMs.push_back(msSince(clock));
        }
        recording = false;
        const std::vector<double> duringSteps = std::exchange(frameStarts, {});
        const int threadsAfter = threadCount();

        const auto longestOf = [](const std::vector<double> &starts) {
            double longest = 0;
            for (std::size_t i = 1; i < starts.size(); ++i)
                longest = std::max(longest, starts[i] - starts[i - 1]);
            return longest;
        };
        const double longestInterval = longestOf(duringSteps);
        const int intervals = int(duringSteps.size()) - 1;
        // The same window left alone as long, for comparison.
        recording = true;
        waitFor([] { return false; }, 1000);
        recording = false;
        const double idleInterval = longestOf(frameStarts);

        const double stepMedian = bench::median(stepMs), bareMedian = bench::median(bareMs);
        std::printf("frame 1280 × 720 JPEG, plate %s; median of %d rounds\n", qPrintable(kPlate), rounds);
        std::printf("scan step (take, recognise through the channel, parse, delete): %.1f ms (goal < 150)\n",
            stepMedian);
        std::printf("first step (the service starts its engine):                   %.1f ms\n", firstStepMs);
        std::printf("bare Tesseract recognition, warm engine, same settings:          %.1f ms\n", bareMedian);
        std::printf("ratio %.2f (goal ≤ 1.2)\n", stepMedian / bareMedian);
        std::printf("window frames during the steps: %d intervals, longest %.1f ms (goal ≤ 50); "
                    "left alone: longest %.1f ms; step meanwhile %.1f ms\n",
            intervals, longestInterval, idleInterval, bench::median(drawnStepMs));
        // The bare recognitions' thread is the only one expected to come; an OpenMP team would add three.
        std::printf("threads added by the recognitions besides the bare ones' own thread: %d\n",
            threadsAfter - threadsBefore - 1);
        const bool met = stepMedian / bareMedian <= 1.2 && stepMedian < 150 && longestInterval <= 50 && intervals > 0;
        std::printf("%s\n", met ? "goals met" : "GOALS MISSED");
        return met ? 0 : 1;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "ocr_bench: %s\n", failure.what());
        return 1;
    }
}
