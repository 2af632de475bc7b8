#pragma once

#include <QTemporaryDir>

// Points HOME and the XDG folders at a fresh temporary folder, so that a test never touches the real
// home folder: QStandardPaths then resolves Documents, configuration and caches inside it.
class IsolatedHome {
public:
    IsolatedHome();
    QString path() const { return m_dir.path(); }
    QString documents() const { return m_dir.path() + QStringLiteral("/Documents"); }

private:
    QTemporaryDir m_dir;
};

// Like QTEST_MAIN, with the home folder isolated before the application object exists.
#define ZENTOVA_TEST_MAIN(TestObject)                                                                        \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        IsolatedHome home;                                                                                   \
        QGuiApplication app(argc, argv);                                                                     \
        app.setApplicationName(QStringLiteral("photos_zentova_tests"));                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        TestObject tc;                                                                                       \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
