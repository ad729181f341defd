#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <functional>

namespace quillary::test {

// Runs the import's killed-writer helper with `arguments` and kills it (SIGKILL) as soon as
// `seen` holds, until a kill leaves behind what `seen` looks for. False when the helper does
// not run, ends by itself, or no kill in many leaves it.
inline bool killWhileWriting(const QStringList &arguments, const std::function<bool()> &seen)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QProcess helper;
        helper.start(QStringLiteral(QUILLARY_KILLED_IMPORT), arguments);
        if (!helper.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!seen() && helper.state() == QProcess::Running && waited.elapsed() < 60000) {
        }
        helper.kill();
        helper.waitForFinished(10000);
        if (helper.exitStatus() != QProcess::CrashExit)
            return false;
        if (seen())
            return true;
    }
    return false;
}

} // namespace quillary::test
