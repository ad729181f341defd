#include "StartupProbe.h"

#include "MainWindow.h"
#include "RootView.h"
#include "platform/ProcessMemory.h"
#include "app/model/AppModel.h"
#include "library/LibraryListModel.h"
#include "library/LibraryListView.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace quillary::StartupProbe {
namespace {

double g_mainEntryMs = -1;

double bootClockMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
}

// The kernel's start time of this process (clock ticks since boot), so the figure includes
// loading the executable and its libraries, not only what main does.
double processStartMs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    // The command name may hold spaces; fields are counted after its closing parenthesis.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) {
        return -1;
    }
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // starttime is field 22 of the line; fields here start at field 3.
    constexpr int kStartTimeIndex = 22 - 3;
    if (fields.size() <= kStartTimeIndex) {
        return -1;
    }
    bool ok = false;
    const double ticks = fields.at(kStartTimeIndex).toDouble(&ok);
    const long perSecond = sysconf(_SC_CLK_TCK);
    return ok && perSecond > 0 ? ticks * 1000.0 / perSecond : -1;
}

void report(const char *screen)
{
    const double now = bootClockMs();
    double origin = processStartMs();
    if (origin < 0) {
        origin = g_mainEntryMs;
    }
    std::fprintf(stderr, "quillary-startup first-paint-ms=%.1f screen=%s rss-kb=%ld at-ms=%.3f\n", now - origin, screen,
                 residentKilobytes(), now);
    std::fflush(stderr);
}

// With QUILLARY_STARTUP_PROBE_WAKES set, what runs once start-up is over: every 3 s, the
// receivers of timer and paint events in that time, most frequent first.
class WakeCount : public QObject {
public:
    explicit WakeCount(QObject *parent)
        : QObject(parent)
    {
        qApp->installEventFilter(this);
        startTimer(3000);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer || event->type() == QEvent::Paint) {
            const QString key = QLatin1String(event->type() == QEvent::Timer ? "timer:" : "paint:")
                + QLatin1String(watched->metaObject()->className()) + QLatin1Char('/') + watched->objectName()
                // A timer without a name is told by its owner.
                + (watched->objectName().isEmpty() && watched->parent() ? QLatin1String("<") + QLatin1String(watched->parent()->metaObject()->className())
                                                                                + QLatin1Char('/') + watched->parent()->objectName()
                                                                          : QString());
            ++m_counts[key];
        }
        return QObject::eventFilter(watched, event);
    }

    void timerEvent(QTimerEvent *) override
    {
        QList<std::pair<int, QString>> ranked;
        for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it) {
            if (!it.key().contains(QLatin1String("WakeCount"))) {
                ranked.append({it.value(), it.key()});
            }
        }
        std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        QString line;
        for (qsizetype i = 0; i < ranked.size() && i < 8; ++i) {
            line += QStringLiteral(" %1=%2").arg(ranked[i].second).arg(ranked[i].first);
        }
        std::fprintf(stderr, "quillary-wakes%s\n", qPrintable(line));
        std::fflush(stderr);
        m_counts.clear();
    }

private:
    QHash<QString, int> m_counts;
};

// Reports once the library list has drawn rows. The paint event is seen before the list
// draws it, so the line goes out from the event loop's next turn, after the drawing and the
// window's flush.
class LibraryRowsWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen && watched->isWidgetType()) {
            auto *list = qobject_cast<LibraryListView *>(static_cast<QWidget *>(watched)->parentWidget());
            if (list && list->viewport() == watched && list->rows() && list->rows()->rowCount() > 0) {
                m_seen = true;
                qApp->removeEventFilter(this);
                QTimer::singleShot(0, this, [this] {
                    report("library");
                    if (!qEnvironmentVariableIsEmpty("QUILLARY_STARTUP_PROBE_WAKES")) {
                        new WakeCount(parent());
                    }
                    deleteLater();
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

} // namespace

void markProcessStart()
{
    g_mainEntryMs = bootClockMs();
}

void watch(MainWindow *window)
{
    const QByteArray mode = qgetenv("QUILLARY_STARTUP_PROBE");
    if (mode.isEmpty()) {
        return;
    }
    // "library": signed in, the probe opens the library and waits for its rows.
    const bool toLibrary = mode == "library";
    QObject::connect(window->root(), &RootView::screenPainted, window, [window, toLibrary](RootView::Screen screen) {
        const bool shell = screen == RootView::Screen::shell;
        if (shell && toLibrary) {
            qApp->installEventFilter(new LibraryRowsWatch(window));
            window->model()->navigation().navigate(AppModel::Destination::library);
            return;
        }
        // The screen's first paint event comes before its drawing: report after it.
        QTimer::singleShot(0, window, [window, shell] {
            report(shell ? "signedIn" : "signedOut");
            if (!qEnvironmentVariableIsEmpty("QUILLARY_STARTUP_PROBE_WAKES")) {
                new WakeCount(window);
            }
        });
    });
}

} // namespace quillary::StartupProbe
