#include "platform/ProcessMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace quillary {

long residentKilobytes(qint64 pid)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            bool ok = false;
            const long kilobytes = line.mid(6).trimmed().split(' ').value(0).toLong(&ok);
            return ok ? kilobytes : -1;
        }
    }
    return -1;
}

} // namespace quillary
