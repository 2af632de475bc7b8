// The particles of the splash and login background: their motion, and their drawing by either scene graph.

#include "app/shell/particle_field.h"
#include "app/shell/theme.h"
#include "tests/support/isolated_home.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QQuickWindow>
#include <QSGGeometry>
#include <QTest>

namespace {

// Darkness of an image on white: the sum over its pixels of (255 - grey).
qint64 ink(const QImage &image)
{
    // qGray ignores alpha, so the image has to be opaque; both callers pass Format_RGB32. A white
    // pixel adds 0 and a black one 255.
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            sum += 255 - qGray(image.pixel(x, y));
    }
    return sum;
}

} // namespace

using Particle = ParticleField::Particle;
// Needed for the Particle columns of step_data and for QFETCH to read them back.
Q_DECLARE_METATYPE(Particle)

class TestParticleField : public QObject {
    Q_OBJECT

    static void drawInAWindow(bool software)
    {
        // The QTest macros used here return from this helper only, so the caller must do nothing
        // more after calling it.
        QQuickWindow window;
        window.setColor(Qt::white);
        window.resize(400, 300);
        // Declared after the window, the field is destroyed first, while its parent item still
        // exists.
        ParticleField field(window.contentItem());
        field.setSize(QSizeF(400, 300));
        window.show();
        // The scene graph starts with the exposed window, so the grab and the query for the
        // graphics API have to wait for this.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage shown = window.grabWindow().convertToFormat(QImage::Format_RGB32);
        const QSGRendererInterface::GraphicsApi api = window.rendererInterface()->graphicsApi();
        // The software run must really get the software renderer, or it would prove nothing about
        // it. A hardware run that ends up without an RHI backend is skipped, and a skip still
        // exits with 0, so the parent process accepts it.
        if (software)
            QCOMPARE(api, QSGRendererInterface::Software);
        else if (!QSGRendererInterface::isApiRhiBased(api))
            QSKIP("no hardware scene graph on this display");

        // The grab is in device pixels while particles are in item coordinates. At a ratio of 2
        // the image is 800 × 600 for an item of 400 × 300.
        const qreal scale = shown.devicePixelRatio();
        QCOMPARE(shown.size(), (QSizeF(400, 300) * scale).toSize());
        QImage painted(shown.size(), QImage::Format_RGB32);
        // With the same ratio set here, the painter takes item coordinates and draws at the size
        // of the grab.
        painted.setDevicePixelRatio(scale);
        painted.fill(Qt::white);
        QPainter painter(&painted);
        ParticleField::paint(&painter, field.particles(), ParticleField::links(field.particles()));
        // Painting has to be finished before the pixels are read.
        painter.end();

        // Antialiasing differs between the two renderers, so the total ink is compared instead of
        // single pixels. The bounds are close to reciprocals, 3/4 and 4/3, which tolerates too
        // much and too little ink alike.
        const double ratio = double(ink(shown)) / double(ink(painted));
        QVERIFY2(ratio > 0.75 && ratio < 1.33, qPrintable(QString::number(ratio)));
        for (const Particle &p : field.particles()) {
            const QPoint centre = (QPointF(p.x, p.y) * scale).toPoint();
            // A very small dot may leave its centre pixel pale, and a centre rounded onto the far
            // border has no pixel to read.
            if (p.radius < 1.5 || !shown.rect().contains(centre))
                continue;
            // Untouched background has grey 255; anything below 250 shows that something was drawn
            // there.
            QVERIFY2(qGray(shown.pixel(centre)) < 250,
                qPrintable(QStringLiteral("no dot at %1,%2").arg(p.x).arg(p.y)));
        }
    }

private Q_SLOTS:
    void creationIsSeededAndInRange()
    {
        const QSizeF size(1280, 720);
        // Two calls with the same size must agree, which holds only if the random sequence
        // restarts from the same seed on each call.
        const auto first = ParticleField::createParticles(size);
        const auto again = ParticleField::createParticles(size);
        QCOMPARE(int(first.size()), 50);
        for (size_t i = 0; i < first.size(); ++i) {
            const Particle &p = first[i];
            QCOMPARE(p.x, again[i].x);
            QCOMPARE(p.dy, again[i].dy);
            QVERIFY(p.x >= 0 && p.x < 1280 && p.y >= 0 && p.y < 720);
            QVERIFY(qAbs(p.dx) <= 0.7 && qAbs(p.dy) <= 0.7);
            // The start ranges reach above the limits of 4 and 0.4 at which step turns radius and
            // opacity back, so a new particle may be clamped by its first step.
            QVERIFY(p.radius >= 1.4 && p.radius < 4.4);
            QVERIFY(p.opacity >= 0.18 && p.opacity < 0.43);
            QCOMPARE(p.radiusStep, 0.02);
            QCOMPARE(p.opacityStep, 0.01);
        }
        // Another size spreads the same draws over the new extent.
        const auto wide = ParticleField::createParticles(QSizeF(2560, 720));
        // A position is a draw scaled by the extent, so doubling the width doubles x and leaves y
        // alone.
        QCOMPARE(wide[3].x, first[3].x * 2);
        QCOMPARE(wide[3].y, first[3].y);
    }

    void zeroSizeHasNoParticlesAndDoesNotStep()
    {
        QVERIFY(ParticleField::createParticles(QSizeF(0, 720)).empty());
        // A negative extent is treated like zero.
        QVERIFY(ParticleField::createParticles(QSizeF(1280, -1)).empty());
        std::vector<Particle> particles{Particle{5, 5, 1, 1, 2, 0.2}};
        // Without the check for an empty field, x would move from 5 to 6, lie beyond the far edge
        // at 0 and jump to 0.
        ParticleField::step(particles, QSizeF(0, 0));
        QCOMPARE(particles[0].x, 5.0);
        QCOMPARE(particles[0].opacity, 0.2);
    }

    void step_data()
    {
        QTest::addColumn<Particle>("before");
        QTest::addColumn<Particle>("after");
        // Field 100 × 50. Columns: x, y, dx, dy, radius, opacity, radiusStep, opacityStep.
        QTest::newRow("plain move") << Particle{10, 10, 0.5, -0.5, 2, 0.2, 0.02, 0.01}
                                    << Particle{10.5, 9.5, 0.5, -0.5, 2.02, 0.21, 0.02, 0.01};
        // The jump lands on the edge itself and does not carry the overshoot: 0.2 - 0.5 = -0.3
        // becomes 100, not 99.7.
        QTest::newRow("below zero jumps to the far edge") << Particle{0.2, 0.1, -0.5, -0.5, 2, 0.2, 0.02,
            0.01} << Particle{100, 50, -0.5, -0.5, 2.02, 0.21, 0.02, 0.01};
        // 99.8 + 0.5 = 100.3 is beyond 100 and becomes 0, not 0.3.
        QTest::newRow("beyond the far edge jumps to zero") << Particle{
            99.8, 49.9, 0.5, 0.5, 2, 0.2, 0.02, 0.01} << Particle{0, 0, 0.5, 0.5, 2.02, 0.21, 0.02, 0.01};
        // 99.5 + 0.5 is exactly 100; only a value greater than the extent wraps.
        QTest::newRow("exactly on the edge stays") << Particle{99.5, 10, 0.5, 0, 2, 0.2, 0.02, 0.01}
                                                   << Particle{100, 10, 0.5, 0, 2.02, 0.21, 0.02, 0.01};
        // 0.395 + 0.01 = 0.405 is cut to 0.4 and the step changes sign, so the next step fades the
        // particle.
        QTest::newRow("opacity reaching 0.4 turns back, clamped")
            << Particle{10, 10, 0, 0, 2, 0.395, 0.02, 0.01} << Particle{10, 10, 0, 0, 2.02, 0.4, 0.02, -0.01};
        QTest::newRow("opacity reaching 0.1 turns back, clamped")
            << Particle{10, 10, 0, 0, 2, 0.105, 0.02, -0.01} << Particle{10, 10, 0, 0, 2.02, 0.1, 0.02, 0.01};
        // 3.99 + 0.02 = 4.01 is cut to 4. Radius and opacity turn back independently, so the
        // opacity step keeps its sign here.
        QTest::newRow("radius reaching 4 turns back, clamped") << Particle{
            10, 10, 0, 0, 3.99, 0.2, 0.02, 0.01} << Particle{10, 10, 0, 0, 4.0, 0.21, -0.02, 0.01};
        QTest::newRow("radius reaching 0.6 turns back, clamped") << Particle{
            10, 10, 0, 0, 0.61, 0.2, -0.02, 0.01} << Particle{10, 10, 0, 0, 0.6, 0.21, 0.02, 0.01};
    }

    void step()
    {
        QFETCH(Particle, before);
        QFETCH(Particle, after);
        std::vector<Particle> particles{before};
        ParticleField::step(particles, QSizeF(100, 50));
        const Particle &p = particles[0];
        // qFuzzyCompare is relative and useless against 0, which is an expected position after a
        // wrap; adding 1 to both sides avoids that. Radius and opacity stay above 0 and need no
        // shift.
        QVERIFY2(qFuzzyCompare(1 + p.x, 1 + after.x), qPrintable(QString::number(p.x)));
        QVERIFY2(qFuzzyCompare(1 + p.y, 1 + after.y), qPrintable(QString::number(p.y)));
        QVERIFY(qFuzzyCompare(p.radius, after.radius));
        QVERIFY(qFuzzyCompare(p.opacity, after.opacity));
        QCOMPARE(p.radiusStep, after.radiusStep);
        QCOMPARE(p.opacityStep, after.opacityStep);
    }

    void linksJoinPairsAtMost150Apart()
    {
        std::vector<Particle> particles(4);
        // Only x is set, so the distances are plain differences in x.
        particles[0].x = 0;
        particles[1].x = 150; // exactly 150 from the first: joined, fully transparent
        particles[2].x = 300.5; // 150.5 from the second: not joined
        particles[3].x = 75; // 75 from the first and the second
        const auto links = ParticleField::links(particles);
        // The joined pairs are 0-1, 0-3 and 1-3, ordered by the first index and then by the
        // second. Particle 2 is 150.5 from its nearest neighbour and gets no link.
        QCOMPARE(int(links.size()), 3);
        QCOMPARE(links[0].a, 0);
        QCOMPARE(links[0].b, 1);
        // (1 - 150/150) × 0.3 × 255 = 0. Such a link stays in this list; fillGeometry is what
        // drops it.
        QCOMPARE(links[0].alpha, 0);
        QCOMPARE(links[1].b, 3);
        QCOMPARE(links[1].alpha, 38); // (1 - 75/150) × 0.3 × 255 = 38.25
        QCOMPARE(links[2].a, 1);
        QCOMPARE(links[2].b, 3);

        Particle dot;
        dot.opacity = 0.25; // 63.75 rounds to 64
        QCOMPARE(ParticleField::circleAlpha(dot), 64);
    }

    void advanceTakesTheStepsOfOneDrawnFrame()
    {
        ParticleField field;
        field.setSize(QSizeF(640, 480));
        // A copy taken before advance runs, so that both start from the same state and the same
        // steps can be applied to it by hand.
        std::vector<Particle> expected = field.particles();
        for (int i = 0; i < ParticleField::kStepsPerFrame; ++i)
            ParticleField::step(expected, QSizeF(640, 480));
        field.advance();
        for (size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(field.particles()[i].x, expected[i].x);
            QCOMPARE(field.particles()[i].y, expected[i].y);
            QCOMPARE(field.particles()[i].radius, expected[i].radius);
        }
        // The drift keeps the speed of one step per 60 Hz frame.
        QCOMPARE(ParticleField::kStepsPerFrame * 1000 / ParticleField::kFrameIntervalMs, 60);
        QCOMPARE(field.frameInterval(), ParticleField::kFrameIntervalMs);
    }

    void geometryHoldsDiscsThenLinks()
    {
        std::vector<Particle> particles(3);
        particles[0] = Particle{10, 20, 0, 0, 2, 0.4};
        particles[1] = Particle{110, 20, 0, 0, 3, 0.2};
        particles[2] = Particle{260, 20, 0, 0, 1, 0.3}; // exactly 150 from the second: a link of alpha 0
        // Pairs 0-1 at distance 100 and 1-2 at 150 are linked; 0-2 at 260 - 10 = 250 is not.
        const auto links = ParticleField::links(particles);
        QCOMPARE(int(links.size()), 2);

        // Starts with no vertices or indices; fillGeometry allocates what the particles and links
        // need. Indices are 16 bits wide, which limits how many vertices one geometry can address.
        QSGGeometry geometry(
            QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0, QSGGeometry::UnsignedShortType);
        ParticleField::fillGeometry(&geometry, particles, links);
        // One centre, then an inner and an outer rim vertex for each segment, interleaved: v[1] is
        // inner and v[2] outer.
        const int discVertices = 1 + 2 * ParticleField::kDiscSegments;
        // The transparent link is left out.
        QCOMPARE(geometry.vertexCount(), 3 * discVertices + 6);
        // A disc segment takes three triangles, one from the centre to the inner rim and two for
        // the band between the rims, hence 9 indices. The visible link takes four triangles, two
        // on either side of its middle line, hence 12.
        QCOMPARE(geometry.indexCount(), 3 * 9 * ParticleField::kDiscSegments + 12);
        // An index past the last vertex would make the renderer read outside the vertex data.
        const quint16 *indices = geometry.indexDataAsUShort();
        for (int i = 0; i < geometry.indexCount(); ++i)
            QVERIFY(indices[i] < geometry.vertexCount());

        const QSGGeometry::ColoredPoint2D *v = geometry.vertexDataAsColoredPoint2D();
        // First disc: its centre in the brand colour at alpha 0.4 × 255 = 102, premultiplied; its outer rim
        // half a pixel beyond the radius, transparent.
        const QRgb brand = Theme::kBrand;
        QCOMPARE(QPointF(v[0].x, v[0].y), QPointF(10, 20));
        QCOMPARE(int(v[0].a), 102);
        // Adding 127 before dividing by 255 rounds to the nearest value: a channel of 200 gives
        // (20400 + 127) / 255 = 80.
        QCOMPARE(int(v[0].r), (qRed(brand) * 102 + 127) / 255);
        QCOMPARE(int(v[0].b), (qBlue(brand) * 102 + 127) / 255);
        QVERIFY(qFuzzyCompare(QLineF(10, 20, v[2].x, v[2].y).length(), 2.5));
        QCOMPARE(int(v[2].a), 0);
        // The inner rim lies half a pixel inside the radius at full alpha, so the edge fades out
        // over one pixel, from 1.5 to 2.5. This smooths the disc without multisampling.
        QVERIFY(qFuzzyCompare(QLineF(10, 20, v[1].x, v[1].y).length(), 1.5));
        QCOMPARE(int(v[1].a), 102);
        // Second disc starts after the first.
        QCOMPARE(QPointF(v[discVertices].x, v[discVertices].y), QPointF(110, 20));
        // The link: a middle line at the link's alpha between two transparent edges a pixel away.
        const QSGGeometry::ColoredPoint2D *link = v + 3 * discVertices;
        QCOMPARE(links[0].alpha, 26); // (1 - 100/150) × 0.3 × 255 = 25.5
        // Vertices 0 to 2 belong to the first end and 3 to 5 to the second, with the middle line
        // at 1 and 4.
        QCOMPARE(QPointF(link[1].x, link[1].y), QPointF(10, 20));
        QCOMPARE(int(link[1].a), 26);
        QCOMPARE(QPointF(link[4].x, link[4].y), QPointF(110, 20));
        QCOMPARE(int(link[0].a), 0);
        // The link is horizontal, so its edges are offset in y only.
        QCOMPARE(qAbs(link[0].y - 20), 1.0f);
        QCOMPARE(qAbs(link[2].y - 20), 1.0f);
    }

    void paintingDrawsDiscsAndLinks()
    {
        std::vector<Particle> particles(2);
        particles[0] = Particle{20, 20, 0, 0, 4, 0.4};
        particles[1] = Particle{120, 20, 0, 0, 4, 0.4};
        // Starting from transparent makes the alpha of a pixel exactly what was painted there.
        QImage image(200, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        ParticleField::paint(&painter, particles, ParticleField::links(particles));
        painter.end();
        // Two pixels below the centre is well within the radius of 4 but clear of the link at y =
        // 20, whose alpha would add to the disc's 0.4 × 255 = 102.
        QCOMPARE(qAlpha(image.pixel(20, 22)), 102); // inside the disc, off the link
        QCOMPARE(qAlpha(image.pixel(120, 22)), 102);
        // Halfway between the discs, where the link is the only thing drawn.
        QVERIFY(qAlpha(image.pixel(70, 20)) > 0); // on the link
        QCOMPARE(qAlpha(image.pixel(70, 45)), 0);
    }

    // The item in a window draws the field where the painter would, with about as much ink, with either
    // scene graph: the software one through a render node, the hardware ones (OpenGL, llvmpipe under Xvfb)
    // through triangles. Each runs in a process of its own, this program started again.
    void aWindowShowsTheFieldAsPainted_data()
    {
        // The platform and backend are fixed when the application starts, so a row takes effect
        // through the environment of a new process.
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("backend");
        QTest::newRow("software scene graph") << "offscreen"
                                              << "software";
        QTest::newRow("hardware scene graph under X") << "xcb"
                                                      << "";
    }
    void aWindowShowsTheFieldAsPainted()
    {
        QFETCH(QString, platform);
        QFETCH(QString, backend);
        // Set only in the child. Without this branch the child would start another copy of itself,
        // and so on without end.
        if (qEnvironmentVariableIsSet("ZENTOVA_PARTICLE_WINDOW")) {
            drawInAWindow(backend == QLatin1String("software"));
            return;
        }
        // Checked before starting the child, which could not open a window without a display.
        if (platform == QLatin1String("xcb") && qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZENTOVA_PARTICLE_WINDOW"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // An inherited value could force the software renderer, so it is removed for the hardware
        // row.
        if (backend.isEmpty())
            env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        else
            env.insert(QStringLiteral("QT_QUICK_BACKEND"), backend);
        QProcess self;
        self.setProcessEnvironment(env);
        // Merged output lets the failure message below show what the child printed on either
        // channel.
        self.setProcessChannelMode(QProcess::MergedChannels);
        // The argument has the form function:tag, which limits the child to the current row. It is
        // one list element, so the spaces in the tag need no quoting.
        self.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("%1:%2").arg(QString::fromLatin1(QTest::currentTestFunction()),
                QString::fromLatin1(QTest::currentDataTag()))});
        QVERIFY(self.waitForFinished(120000));
        const QByteArray output = self.readAll();
        // Both checks are needed, as the exit code means nothing after a crash. QTest exits with 0
        // when no check failed.
        QVERIFY2(self.exitStatus() == QProcess::NormalExit && self.exitCode() == 0, output.constData());
    }

    void resizingTheItemRecreatesTheParticles()
    {
        ParticleField field;
        // An item without a size has no particles; setSize creates them.
        QCOMPARE(field.particleCount(), 0);
        field.setSize(QSizeF(640, 480));
        QCOMPARE(field.particleCount(), 50);
        // Moves the particles away from their start, so that the later checks can tell a fresh set
        // from one that was kept.
        field.advance();
        const qreal stepped = field.particles()[0].x;
        field.setSize(QSizeF(800, 480));
        // The new set equals a first creation at 800 × 480, so resizing discards the motion so far
        // and does not rescale it.
        QCOMPARE(field.particles()[0].x, ParticleField::createParticles(QSizeF(800, 480))[0].x);
        QVERIFY(field.particles()[0].x != stepped);
        field.setSize(QSizeF(0, 480));
        QCOMPARE(field.particleCount(), 0);
        // Advancing an empty field must neither fail nor bring particles back.
        field.advance();
        QCOMPARE(field.particleCount(), 0);
    }
};

ZENTOVA_TEST_MAIN(TestParticleField)
#include "tst_particle_field.moc"
