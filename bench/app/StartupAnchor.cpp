// The anchor of the start-up benchmark: a bare Qt Widgets window of the app's size, which
// reports its first paint as the app's probe does (after the drawing, with the same origin: the
// kernel's start time of the process).
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

double anchorBootClockMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
}

double anchorProcessStartMs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    constexpr int kStartTimeIndex = 22 - 3;
    return fields.size() > kStartTimeIndex ? fields.at(kStartTimeIndex).toDouble() * 1000.0 / sysconf(_SC_CLK_TCK) : -1;
}

long anchorResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

class AnchorWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0x10, 0x10, 0x0E));
        if (m_reported) {
            return;
        }
        m_reported = true;
        QTimer::singleShot(0, this, [] {
            std::fprintf(stderr, "quillary-startup first-paint-ms=%.1f screen=anchor rss-kb=%ld\n",
                         anchorBootClockMs() - anchorProcessStartMs(), anchorResidentKb());
            std::fflush(stderr);
        });
    }

private:
    bool m_reported = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    AnchorWindow window;
    window.resize(1200, 800);
    window.show();
    return QApplication::exec();
}
