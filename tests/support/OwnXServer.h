#pragma once

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSet>
#include <QWidget>

#include <gtest/gtest.h>

namespace quillary::test {

// Windows as they reach an X server with GL (Xvfb and Mesa, as on the CI machines): a test
// runs itself again in a child process on an X server of its own, where it finds
// inOwnXServer() true.
inline constexpr auto kOwnXServerVariable = "QUILLARY_OWN_X_SERVER_CHILD";

inline bool inOwnXServer()
{
    return !qEnvironmentVariableIsEmpty(kOwnXServerVariable);
}

// Runs the test (its full gtest name) in the child and checks that it passed; skipped where
// there is no Xvfb.
inline void runOnOwnXServer(const char *testName)
{
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                        QStringLiteral("1300x900x24")});
    if (!xvfb.waitForStarted(5000)) {
        GTEST_SKIP() << "no Xvfb here";
    }
    QByteArray number;
    // A loaded machine may take a while to start it.
    while (!number.contains('\n') && xvfb.waitForReadyRead(scaledWait(60000))) {
        number += xvfb.readAllStandardOutput();
    }
    ASSERT_TRUE(number.contains('\n')) << "Xvfb named no display";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(kOwnXServerVariable), QStringLiteral("1"));
    // The web engine as the app runs it, GPU included; only the sandbox is off (root in CI).
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(testName)});
    // Below ctest's own limit for the test, so that a child that hangs is reported with its output.
    const bool finished = child.waitForFinished(scaledWait(240000));
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(finished) << child.readAll().right(6000).toStdString();
    const QByteArray output = child.readAll();
    xvfb.terminate();
    xvfb.waitForFinished();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.right(6000).toStdString();
    EXPECT_FALSE(output.contains("Failed to make context current"));
    EXPECT_FALSE(output.contains("non-opengl surface"));
}

// What the X server shows of the window: a window that stopped repainting keeps showing its
// last picture there, whatever its widgets would render, and a window of its own shown inside
// it is seen here only.
// Colours of every step-th pixel in both directions: a blank or single-colour picture has one.
inline int distinctColours(const QImage &image, int step = 4)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += step) {
        for (int x = 0; x < image.width(); x += step) {
            seen.insert(image.pixel(x, y));
        }
    }
    return int(seen.size());
}

inline QImage screenShot(QWidget *window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace quillary::test
