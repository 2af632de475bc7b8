#pragma once

#include "app/shell/frame_timings.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The help screen: a fluency meter fed by the window's frame timings, with advice, and the user guide in
// collapsible sections.
//
// The meter rates the frames of the open screen (scrolling, sections opening), not those of its opening:
// building a new screen costs a few long frames everywhere, and on a slow or busy machine those alone would
// read 0 %. Frames count from markOpened() on (the view calls it once its stack has shown it), and the
// score waits for kMinFrames of them.
class HelpPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool opened READ isOpened NOTIFY openedChanged)
    Q_PROPERTY(double score READ score NOTIFY scoreChanged)
    Q_PROPERTY(QString scoreText READ scoreText NOTIFY scoreChanged)
    Q_PROPERTY(QString levelWord READ levelWord NOTIFY scoreChanged)
    Q_PROPERTY(QColor levelColor READ levelColor NOTIFY scoreChanged)
    Q_PROPERTY(QString advice READ advice NOTIFY scoreChanged)
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)

public:
    static constexpr int kMaxFrames = 120;
    static constexpr double kSmoothFrameMs = 33.3;
    static constexpr qint64 kUpdateEveryMs = 600;
    static constexpr int kMinFrames = 30;

    explicit HelpPage(QObject *parent = nullptr);

    QQuickWindow *window() const { return m_frames.window(); }
    void setWindow(QQuickWindow *window);

    double score() const { return m_score; }
    QString scoreText() const;
    QString levelWord() const;
    QColor levelColor() const;
    QString advice() const;
    // Each: {"title": text, "bullets": [text...]}.
    static QVariantList sections();

    // The screen has opened: frames that start from now on are rated.
    Q_INVOKABLE void markOpened();
    bool isOpened() const { return m_ratedFromUs >= 0; }

    // One report of rendered frames, received at `now`.
    void onFrameTimings(const QList<FrameTiming> &batch, const QDateTime &now);
    // The rated frames held.
    int frameCount() const { return int(m_durations.size()); }

    // Back navigation.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void windowChanged();
    void openedChanged();
    void scoreChanged();

private:
    enum class Level { fluide, moyen, lent };
    Level level() const;

    FrameTimings m_frames;
    QList<double> m_durations;
    qint64 m_ratedFromUs = -1; // on the frames' clock; -1 while the screen opens
    QDateTime m_lastUpdate = QDateTime::fromMSecsSinceEpoch(0);
    double m_score = 100;
};
