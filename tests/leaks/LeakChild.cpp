// The program that LeakSuppressionsTest runs under the leak checker, then exits.
//   leak_child module   loads a stand-in plugin whose static initialiser leaks
//   leak_child engine   shows a web page that posts a message and navigates; nothing of ours leaks
//   leak_child mismatch frees a block of ours with a sized delete of another size
// Exit code 0: ran to its end (the leak checker may still fail it); 2: usage; 3: the case did
// not happen (no plugin, no message).
#include "media/WebPageFactory.h"
#include "platform/AppPlugins.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace {

bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // A minute, times the slowdown the sanitizer run declares.
        const int scale = qMax(1, qEnvironmentVariableIntValue("QUILLARY_TEST_WAIT_SCALE"));
        if (timer.elapsed() > 60000 * scale) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

int runPage()
{
    quillary::WebPageFactory *factory = quillary::WebPageFactory::shared();
    if (!factory) {
        std::fprintf(stderr, "no web-engine plugin\n");
        return 3;
    }
    bool received = false;
    bool navigated = false;
    quillary::EmbeddedPageOptions options;
    options.messageHandlers = {QStringLiteral("probe")};
    options.onMessage = [&](const QString &, const QJsonValue &) { received = true; };
    options.acceptNavigation = [&](const QUrl &, bool) {
        navigated = true;
        return true;
    };
    // The page's widget owns it.
    quillary::EmbeddedPage *page = factory->createPage(std::move(options), nullptr);
    page->widget()->resize(320, 240);
    page->widget()->show();
    page->setHtml(QStringLiteral("<p>probe</p><script>window.webkit.messageHandlers.probe.postMessage(1);</script>"),
                  QUrl(QStringLiteral("https://probe.invalid/")));
    const bool done = waitFor([&] { return received && navigated; });
    page->detach();
    delete page->widget();
    if (!done) {
        std::fprintf(stderr, "the page did not post its message\n");
        return 3;
    }
    return 0;
}

// What a delete through the wrong type does: the size given is not the size allocated.
__attribute__((noinline)) void deleteWithTheWrongSize()
{
    struct Block {
        char bytes[64];
    };
    Block *volatile block = new Block();
    ::operator delete(static_cast<void *>(block), sizeof(char[16]));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: leak_child module|engine|mismatch\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    if (mode == QLatin1String("module")) {
        if (!quillary::loadAppPlugin(QStringLiteral("leak-standin.so"), QStringLiteral("."), QStringLiteral(QUILLARY_LEAK_STANDIN_DIR))) {
            return 3;
        }
        return 0;
    }
    if (mode == QLatin1String("engine")) {
        return runPage();
    }
    if (mode == QLatin1String("mismatch")) {
        deleteWithTheWrongSize();
        return 0;
    }
    return 2;
}
