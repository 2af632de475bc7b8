#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

class QPainter;
class QSGGeometry;

// Slowly drifting dots joined by faint lines, drawn behind the splash and login screens.
// The pattern is the same at every start: the generator is seeded with 7.
//
// The field is drawn by the scene graph itself, not through an intermediate image: with a hardware (or
// llvmpipe) scene graph as one geometry node of anti-aliased triangles, with the software scene graph as a
// render node that paints straight into the window. It moves 20 times a second, three steps at a time: the
// drift keeps the speed of one step per 60 Hz frame for a third of the drawing (every frame redraws the
// whole window with llvmpipe, the renderer of a machine without a graphics chip).
class ParticleField : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int particleCount READ particleCount NOTIFY particlesChanged)
    Q_PROPERTY(int frameInterval READ frameInterval CONSTANT)

public:
    struct Particle {
        qreal x = 0, y = 0; // position
        qreal dx = 0, dy = 0; // velocity, logical pixels per step
        qreal radius = 0;
        qreal opacity = 0;
        qreal radiusStep = 0.02;
        qreal opacityStep = 0.01;
    };
    struct Link {
        int a = 0, b = 0; // particle indices, a < b
        int alpha = 0; // 0..255
    };

    static constexpr int kCount = 50;
    static constexpr unsigned kSeed = 7;
    static constexpr qreal kLinkDistance = 150;
    // Pace of the animation: one drawn frame every 50 ms, three steps per drawn frame.
    static constexpr int kFrameIntervalMs = 50;
    static constexpr int kStepsPerFrame = 3;
    // Segments of a disc's rim in the triangle geometry.
    static constexpr int kDiscSegments = 12;

    explicit ParticleField(QQuickItem *parent = nullptr);

    static std::vector<Particle> createParticles(const QSizeF &size);
    static void step(std::vector<Particle> &particles, const QSizeF &size);
    static std::vector<Link> links(const std::vector<Particle> &particles);
    static int circleAlpha(const Particle &p);

    // The field with a painter: discs first, then links (the software scene graph's way).
    static void paint(
        QPainter *painter, const std::vector<Particle> &particles, const std::vector<Link> &links);
    // The field as indexed triangles with premultiplied vertex colours, discs first, then links; each shape
    // has a rim one pixel wide that fades to transparent, so the edges are smooth without multisampling.
    // `geometry` uses the ColoredPoint2D attributes and 16-bit indices.
    static void fillGeometry(
        QSGGeometry *geometry, const std::vector<Particle> &particles, const std::vector<Link> &links);

    // One drawn frame: kStepsPerFrame steps of every particle, then a redraw.
    Q_INVOKABLE void advance();

    const std::vector<Particle> &particles() const { return m_particles; }
    int particleCount() const { return int(m_particles.size()); }
    int frameInterval() const { return kFrameIntervalMs; }

Q_SIGNALS:
    void particlesChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    void ensureParticlesFor(const QSizeF &size);

    std::vector<Particle> m_particles;
    QSizeF m_builtFor; // the size the particles were made for
};
