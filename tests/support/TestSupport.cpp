#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace quillary::test {

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(scaledWait(timeoutMs));
    // The loop sleeps until an event comes, and the tick wakes it to look again: a wait that
    // spun would hold a processor that the threads it waits for need, and those (the store's
    // writer, the pool) run below the test's thread.
    QTimer tick;
    tick.start(2);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return pred();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QString testHome()
{
    return qEnvironmentVariable("QUILLARY_TEST_HOME");
}

} // namespace quillary::test

void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '[' << value.join(QStringLiteral(", ")).toStdString() << ']';
}
