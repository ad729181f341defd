// The anchor of the start-up benchmark: a bare Qt Widgets window of the app's size, which
// reports its first paint as the app's probe does (after the drawing, in the same line).
//
// Built with QUILLARY_ANCHOR_DRAWS_FIRST_SCREEN it is the benchmark's floor instead: linked like
// the app (so it loads the same libraries) and drawing the texts of the app's signed-out first
// screen in the app's faces and sizes, with nothing else of the app. What the app takes beyond
// it is the app's own work; what it takes beyond the bare window is the price of those libraries
// and of a screen of text.
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#ifdef QUILLARY_ANCHOR_DRAWS_FIRST_SCREEN
#include "app/ui/Theme.h"
#endif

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

#ifdef QUILLARY_ANCHOR_DRAWS_FIRST_SCREEN
constexpr const char *kScreen = "floor";

// The signed-out first screen's texts (the menu bar's titles and the choice page), each in the
// face, size and weight the screen sets it in, laid out as the screen lays them out.
void drawFirstScreenTexts(QPainter &painter)
{
    painter.setPen(QColor(0xEC, 0xEC, 0xE6));
    painter.setFont(quillary::Theme::textFont(13));
    int left = 10;
    for (const char *title : {"File", "Edit", "Format", "View", "Help"}) {
        const QString text = QString::fromLatin1(title);
        painter.drawText(left, 14, text);
        left += painter.fontMetrics().horizontalAdvance(text) + 14;
    }

    struct Text {
        const char *text;
        qreal size;
        quillary::MDFontWeight weight;
        qreal tracking;
        int height;
    };
    static constexpr Text kTexts[] = {
        {"New to Quillary?", 35, quillary::MDFontWeight::regular, -1.1, 60},
        {"A place for everything you want to learn, remember, and explore.", 18, quillary::MDFontWeight::regular, 0, 60},
        {"I\u2019m new", 16, quillary::MDFontWeight::medium, 0, 50},
        {"I have an account", 16, quillary::MDFontWeight::regular, 0, 50},
    };
    QRect line(345, 250, 509, 0);
    for (const Text &text : kTexts) {
        QFont font = quillary::Theme::displayFont(text.size, text.weight);
        if (text.tracking != 0) {
            font.setLetterSpacing(QFont::AbsoluteSpacing, text.tracking);
        }
        painter.setFont(font);
        line.setHeight(text.height);
        painter.drawText(line, Qt::TextWordWrap, QString::fromUtf8(text.text));
        line.translate(0, text.height + 26);
    }
}
#else
constexpr const char *kScreen = "anchor";
#endif

class AnchorWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0x10, 0x10, 0x0E));
#ifdef QUILLARY_ANCHOR_DRAWS_FIRST_SCREEN
        drawFirstScreenTexts(painter);
#endif
        if (m_reported) {
            return;
        }
        m_reported = true;
        QTimer::singleShot(0, this, [] {
            const double now = anchorBootClockMs();
            std::fprintf(stderr, "quillary-startup first-paint-ms=%.1f screen=%s rss-kb=%ld at-ms=%.3f\n", now - anchorProcessStartMs(),
                         kScreen, anchorResidentKb(), now);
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
