/*
 * Animates a field of dots and hands it to the Qt scene graph. A new item size makes
 * createParticles build the whole set afresh; advance steps it and asks for a redraw, on which
 * updatePaintNode derives the links from the current positions and fills either a geometry node or
 * a painter-based render node. The stepping, linking and drawing functions are static and work on
 * their arguments, so both ways of drawing start from the same particles and links.
 */
#include "app/shell/particle_field.h"

#include "app/shell/theme.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace {

// Uniform values in [0, 1) that are the same on every platform and standard library.
class UnitRandom {
public:
    explicit UnitRandom(unsigned seed)
        : m_engine(seed)
    {
    }
    // The top 53 of the engine's 64 bits, scaled by 2^-53, fit a double exactly, so 1.0 cannot
    // come out. The algorithm of std::uniform_real_distribution is left to each library and could
    // change the pattern.
    qreal next() { return qreal(m_engine() >> 11) * 0x1.0p-53; }

private:
    std::mt19937_64 m_engine;
};

void wrap(qreal &coordinate, qreal extent)
{
    if (coordinate < 0)
        coordinate = extent;
    else if (coordinate > extent)
        coordinate = 0;
}

// Clamping as well as turning round keeps a value from sticking beyond a limit. createParticles
// can give a radius of nearly 4.4 although step bounds it at 4.0: 4.30 becomes 4.32, is clamped to
// 4.0 with the step now -0.02, and next reads 3.98.
void bounce(qreal &value, qreal &stepBy, qreal low, qreal high)
{
    value += stepBy;
    if (value <= low || value >= high) {
        stepBy = -stepBy;
        value = std::clamp(value, low, high);
    }
}

} // namespace

ParticleField::ParticleField(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

std::vector<ParticleField::Particle> ParticleField::createParticles(const QSizeF &size)
{
    std::vector<Particle> particles;
    // Negated tests, so that a NaN size is refused too.
    if (!(size.width() > 0) || !(size.height() > 0))
        return particles;
    UnitRandom random(kSeed);
    particles.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        // Six draws per particle in a fixed order: adding, removing or reordering one changes the
        // whole pattern.
        Particle p;
        p.x = random.next() * size.width();
        p.y = random.next() * size.height();
        p.dx = (2 * random.next() - 1) * 0.7;
        p.dy = (2 * random.next() - 1) * 0.7;
        p.radius = 1.4 + 3 * random.next();
        p.opacity = 0.18 + 0.25 * random.next();
        particles.push_back(p);
    }
    return particles;
}

void ParticleField::step(std::vector<Particle> &particles, const QSizeF &size)
{
    if (!(size.width() > 0) || !(size.height() > 0))
        return;
    for (Particle &p : particles) {
        p.x += p.dx;
        p.y += p.dy;
        wrap(p.x, size.width());
        wrap(p.y, size.height());
        bounce(p.opacity, p.opacityStep, 0.1, 0.4);
        bounce(p.radius, p.radiusStep, 0.6, 4.0);
    }
}

std::vector<ParticleField::Link> ParticleField::links(const std::vector<Particle> &particles)
{
    std::vector<Link> result;
    const int n = int(particles.size());
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            const qreal d = std::hypot(particles[size_t(a)].x - particles[size_t(b)].x,
                particles[size_t(a)].y - particles[size_t(b)].y);
            // A distance of 75 gives 0.5 * 0.3 * 255 = 38.25, so alpha 38. Close to 150 the alpha
            // rounds to 0; such links stay in the list and fillGeometry leaves them out.
            if (d <= kLinkDistance)
                result.push_back({a, b, int(std::lround((1 - d / kLinkDistance) * 0.3 * 255))});
        }
    }
    return result;
}

int ParticleField::circleAlpha(const Particle &p)
{
    return int(std::lround(p.opacity * 255));
}

void ParticleField::ensureParticlesFor(const QSizeF &size)
{
    // A move without a resize ends here and keeps the running particles; a resize restarts the
    // pattern from the seed.
    if (size == m_builtFor)
        return;
    m_builtFor = size;
    m_particles = createParticles(size);
    Q_EMIT particlesChanged();
}

void ParticleField::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    ensureParticlesFor(newGeometry.size());
}

void ParticleField::advance()
{
    ensureParticlesFor(size());
    for (int i = 0; i < kStepsPerFrame; ++i)
        step(m_particles, size());
    update();
}

void ParticleField::paint(
    QPainter *painter, const std::vector<Particle> &particles, const std::vector<Link> &links)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    QColor colour = QColor::fromRgba(Theme::kBrand);

    painter->setPen(Qt::NoPen);
    for (const Particle &p : particles) {
        colour.setAlpha(circleAlpha(p));
        painter->setBrush(colour);
        painter->drawEllipse(QPointF(p.x, p.y), p.radius, p.radius);
    }

    painter->setBrush(Qt::NoBrush);
    for (const Link &link : links) {
        colour.setAlpha(link.alpha);
        painter->setPen(QPen(colour, 1));
        const Particle &a = particles[size_t(link.a)];
        const Particle &b = particles[size_t(link.b)];
        painter->drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
    }
}

void ParticleField::fillGeometry(
    QSGGeometry *geometry, const std::vector<Particle> &particles, const std::vector<Link> &links)
{
    constexpr int discVertices = 1 + 2 * kDiscSegments; // centre, inner rim, outer rim
    constexpr int discIndices = 9 * kDiscSegments; // a fan to the inner rim, two triangles per rim segment
    // This test and the one in the link loop below must agree, or the vertices written would not
    // match the allocated counts.
    const auto drawn = std::count_if(links.cbegin(), links.cend(), [](const Link &l) { return l.alpha > 0; });
    // The 16-bit indices suffice for kCount particles: 50 * 25 disc vertices plus at most 1225
    // links * 6 make 8600, below 65536. The number of pairs grows with the square of kCount, so
    // redo this sum before raising it.
    geometry->allocate(int(particles.size()) * discVertices + int(drawn) * 6,
        int(particles.size()) * discIndices + int(drawn) * 12);

    const QRgb brand = Theme::kBrand;
    // Adding 127 rounds the integer division to nearest: channel 200 at alpha 38 gives 7727 / 255
    // = 30.
    const auto shade = [brand](int alpha) {
        // Premultiplied, as the vertex colour material wants it.
        const auto scale = [alpha](int channel) { return uchar((channel * alpha + 127) / 255); };
        return std::array<uchar, 4>{
            scale(qRed(brand)), scale(qGreen(brand)), scale(qBlue(brand)), uchar(alpha)};
    };
    QSGGeometry::ColoredPoint2D *vertex = geometry->vertexDataAsColoredPoint2D();
    quint16 *index = geometry->indexDataAsUShort();
    int next = 0; // index of the next vertex
    const auto put = [&vertex, &next](qreal x, qreal y, const std::array<uchar, 4> &c) {
        vertex->set(float(x), float(y), c[0], c[1], c[2], c[3]);
        ++vertex;
        return next++;
    };
    const auto triangle = [&index](int a, int b, int c) {
        *index++ = quint16(a);
        *index++ = quint16(b);
        *index++ = quint16(c);
    };
    const std::array<uchar, 4> clear{0, 0, 0, 0};

    for (const Particle &p : particles) {
        const auto colour = shade(circleAlpha(p));
        // Full colour ends half a pixel inside the radius and fades out half a pixel beyond it,
        // which centres the soft edge on the radius. The floor at 0 keeps a radius under 0.5 from
        // turning the inner rim inside out.
        const qreal inner = std::max<qreal>(p.radius - 0.5, 0);
        const qreal outer = p.radius + 0.5;
        const int centre = put(p.x, p.y, colour);
        for (int k = 0; k < kDiscSegments; ++k) {
            const qreal angle = 2 * std::numbers::pi * k / kDiscSegments;
            const qreal cx = std::cos(angle), cy = std::sin(angle);
            put(p.x + inner * cx, p.y + inner * cy, colour);
            put(p.x + outer * cx, p.y + outer * cy, clear);
        }
        for (int k = 0; k < kDiscSegments; ++k) {
            // After the centre, rim vertices alternate inner and outer. The modulo closes the
            // ring: for k = 11, in is centre + 23 and nextIn is centre + 1 again.
            const int in = centre + 1 + 2 * k, out = in + 1;
            const int nextIn = centre + 1 + 2 * ((k + 1) % kDiscSegments), nextOut = nextIn + 1;
            triangle(centre, in, nextIn);
            triangle(in, out, nextOut);
            triangle(in, nextOut, nextIn);
        }
    }

    for (const Link &link : links) {
        if (link.alpha <= 0)
            continue;
        const Particle &a = particles[size_t(link.a)];
        const Particle &b = particles[size_t(link.b)];
        const qreal length = std::hypot(b.x - a.x, b.y - a.y);
        // Across the line the colour fades from the middle to one pixel on either side: one pixel of ink.
        const qreal nx = length > 0 ? -(b.y - a.y) / length : 0;
        // Two particles on one spot have no direction; the fallback normal (0, 1) avoids dividing
        // by zero.
        const qreal ny = length > 0 ? (b.x - a.x) / length : 1;
        const auto colour = shade(link.alpha);
        // Offsets 0 to 2 lie across the line at a, 3 to 5 at b; the four triangles fill the two
        // bands beside the middle line.
        const int first = put(a.x - nx, a.y - ny, clear);
        put(a.x, a.y, colour);
        put(a.x + nx, a.y + ny, clear);
        put(b.x - nx, b.y - ny, clear);
        put(b.x, b.y, colour);
        put(b.x + nx, b.y + ny, clear);
        triangle(first, first + 1, first + 4);
        triangle(first, first + 4, first + 3);
        triangle(first + 1, first + 2, first + 5);
        triangle(first + 1, first + 5, first + 4);
    }
}

namespace {

// The software scene graph has no geometry nodes: there the field paints itself into the window.
class PaintedFieldNode : public QSGRenderNode {
public:
    explicit PaintedFieldNode(QQuickWindow *window)
        : m_window(window)
    {
    }

    // The node keeps its own copies, so render does not depend on the item's list, which advance
    // may be changing meanwhile.
    void set(std::vector<ParticleField::Particle> particles, std::vector<ParticleField::Link> links,
        const QRectF &rect)
    {
        m_particles = std::move(particles);
        m_links = std::move(links);
        m_rect = rect;
    }

    void render(const RenderState *state) override
    {
        auto *painter = static_cast<QPainter *>(
            m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
        if (!painter)
            return;
        // The clip region is in window coordinates: set it before the item's transform.
        if (const QRegion *clip = state->clipRegion(); clip && !clip->isEmpty())
            painter->setClipRegion(*clip, Qt::ReplaceClip);
        painter->setTransform(matrix()->toTransform());
        painter->setOpacity(inheritedOpacity());
        ParticleField::paint(painter, m_particles, m_links);
    }

    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return m_rect; }

private:
    QQuickWindow *m_window;
    std::vector<ParticleField::Particle> m_particles;
    std::vector<ParticleField::Link> m_links;
    QRectF m_rect;
};

} // namespace

QSGNode *ParticleField::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    // With nothing to draw, the item itself must delete the old node before returning null.
    if (m_particles.empty()) {
        delete oldNode;
        return nullptr;
    }
    const QSGRendererInterface::GraphicsApi api = window()->rendererInterface()->graphicsApi();
    if (!QSGRendererInterface::isApiRhiBased(api)) {
        // Each branch casts oldNode to the type it created itself, which holds as long as the
        // graphics API stays the same between calls.
        auto *node = static_cast<PaintedFieldNode *>(oldNode);
        if (!node)
            node = new PaintedFieldNode(window());
        node->set(m_particles, links(m_particles), boundingRect());
        node->markDirty(QSGNode::DirtyMaterial);
        return node;
    }

    auto *node = static_cast<QSGGeometryNode *>(oldNode);
    if (!node) {
        node = new QSGGeometryNode;
        // Starts empty: fillGeometry allocates anew on each update, because the number of links
        // changes as the particles move.
        auto *geometry = new QSGGeometry(
            QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0, QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        geometry->setVertexDataPattern(QSGGeometry::StreamPattern);
        geometry->setIndexDataPattern(QSGGeometry::StreamPattern);
        node->setGeometry(geometry);
        // The ownership flags make the node delete its geometry and material when it goes.
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGVertexColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    fillGeometry(node->geometry(), m_particles, links(m_particles));
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}
