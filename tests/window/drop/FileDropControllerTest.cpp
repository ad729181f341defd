#include "app/ModelFixture.h"

#include "app/model/FileDropTask.h"
#include "app/ui/Theme.h"
#include "window/FileDropController.h"
#include "window/DropOverlay.h"
#include "app/ui/UiShots.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace quillary;
using quillary::test::waitUntil;

namespace {

class RecordingUploader : public LocalFileUploader {
public:
    QStringList calls;
    QCoro::Task<LocalUploadResult> upload(QUrl fileURL, bool) override
    {
        calls << fileURL.fileName();
        co_return LocalUploadResult::uploaded(QStringLiteral("id"));
    }
};

std::unique_ptr<QMimeData> dragData(const QList<QUrl> &urls, const QString &text = {})
{
    auto data = std::make_unique<QMimeData>();
    if (!urls.isEmpty()) {
        data->setUrls(urls);
    }
    if (!text.isEmpty()) {
        data->setText(text);
    }
    return data;
}

bool sendDrag(QWidget *target, QEvent::Type type, const QMimeData *data)
{
    const QPoint at = target->rect().center();
    if (type == QEvent::DragEnter) {
        QDragEnterEvent event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }
    if (type == QEvent::DragMove) {
        QDragMoveEvent event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }
    if (type == QEvent::Drop) {
        QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }
    QDragLeaveEvent event;
    QApplication::sendEvent(target, &event);
    return true;
}

qreal overlayOpacity(FileDropController &controller)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(controller.overlay()->graphicsEffect());
    return effect ? effect->opacity() : -1;
}

// A plain page with a text field, as the shell's pages have them.
struct Host {
    QWidget window;
    QTextEdit *field = nullptr;
    Host()
    {
        window.resize(900, 600);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Theme::surface);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&window);
        auto *label = new QLabel(QStringLiteral("Library"), &window);
        label->setFont(Theme::displayFont(28, MDFontWeight::bold));
        QPalette ink = label->palette();
        ink.setColor(QPalette::WindowText, Theme::ink);
        label->setPalette(ink);
        layout->addWidget(label);
        field = new QTextEdit(&window);
        layout->addWidget(field);
    }
};

class FileDropControllerTest : public test::ModelTest {};

TEST_F(FileDropControllerTest, OnlyDragsOfLocalFilesAreTakenAndADropUploadsThemInOrder)
{
    signInDemo();
    auto model = makeModel();
    Host host;
    auto uploader = std::make_shared<RecordingUploader>();
    auto *controller = new FileDropController(&host.window, model.get(), uploader);
    host.window.show();
    QList<bool> flags;
    QObject::connect(controller, &FileDropController::dropTargetedChanged, [&](bool on) { flags << on; });

    struct Case {
        const char *name;
        QList<QUrl> urls;
        QString text;
        bool taken;
    };
    const std::vector<Case> refused{
        {"plain text", {}, "some words", false},
        {"a web link", {QUrl("https://example.com/a")}, {}, false},
    };
    for (const Case &c : refused) {
        const auto data = dragData(c.urls, c.text);
        // Offered to the page and to the text field: the field may take text for itself,
        // but the drop controller never shows its overlay for it.
        sendDrag(&host.window, QEvent::DragEnter, data.get());
        EXPECT_FALSE(controller->dropTargeted()) << c.name;
        EXPECT_FALSE(sendDrag(&host.window, QEvent::Drop, data.get())) << c.name;
    }
    EXPECT_TRUE(flags.isEmpty());
    EXPECT_TRUE(uploader->calls.isEmpty());

    // Files, even over the text field that would take them as text.
    const auto data = dragData({QUrl::fromLocalFile("/tmp/x/a.pdf"), QUrl("https://example.com/b"), QUrl::fromLocalFile("/tmp/x/c.png")});
    EXPECT_TRUE(sendDrag(host.field->viewport(), QEvent::DragEnter, data.get()));
    EXPECT_TRUE(controller->dropTargeted());
    EXPECT_TRUE(sendDrag(host.field->viewport(), QEvent::DragMove, data.get()));
    EXPECT_TRUE(waitUntil([&] { return overlayOpacity(*controller) == 1.0; }));
    EXPECT_TRUE(controller->overlay()->isVisible());
    EXPECT_EQ(controller->overlay()->geometry(), host.window.rect());
    EXPECT_TRUE(controller->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Moving from one child to the next is a leave and an enter at once: the overlay stays.
    sendDrag(host.field->viewport(), QEvent::DragLeave, data.get());
    sendDrag(&host.window, QEvent::DragEnter, data.get());
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller->dropTargeted());

    // Leaving for good hides it.
    sendDrag(&host.window, QEvent::DragLeave, data.get());
    EXPECT_TRUE(waitUntil([&] { return !controller->dropTargeted() && !controller->overlay()->isVisible(); }));

    sendDrag(&host.window, QEvent::DragEnter, data.get());
    EXPECT_TRUE(sendDrag(host.field->viewport(), QEvent::Drop, data.get())) << "accepted at once";
    EXPECT_FALSE(controller->dropTargeted()) << "the overlay goes before the uploads begin";
    EXPECT_TRUE(waitUntil([&] { return uploader->calls.size() == 2; }));
    EXPECT_EQ(uploader->calls, (QStringList{"a.pdf", "c.png"}));
    EXPECT_EQ(flags, (QList<bool>{true, false, true, false}));
    EXPECT_TRUE(host.field->toPlainText().isEmpty()) << "the field did not take the drop as text";

    // Without its controller the page takes no file drags and keeps no overlay.
    delete controller;
    EXPECT_TRUE(host.window.findChildren<DropOverlay *>().isEmpty());
    EXPECT_FALSE(sendDrag(&host.window, QEvent::DragEnter, data.get()));
    sendDrag(&host.window, QEvent::DragLeave, data.get());
}

TEST_F(FileDropControllerTest, TheOverlayCoversTheHostWithTheDashedBox)
{
    Host host;
    auto model = makeModel();
    auto *controller = new FileDropController(&host.window, model.get(), std::make_shared<RecordingUploader>());
    host.window.show();
    const auto data = dragData({QUrl::fromLocalFile("/tmp/x/a.pdf")});
    sendDrag(&host.window, QEvent::DragEnter, data.get());
    ASSERT_TRUE(waitUntil([&] { return overlayOpacity(*controller) == 1.0; }));

    const QImage shot = host.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    test::saveUiShot(shot, QStringLiteral("drop-overlay.png"));
    const qreal dpr = shot.devicePixelRatio();
    auto pixel = [&](qreal x, qreal y) { return QColor(shot.pixel(qRound(x * dpr), qRound(y * dpr))); };

    // The layer: the canvas colour at 92 % over the page.
    // The page's own margin, outside the text field.
    const QColor layer = pixel(3, 300);
    auto blend = [](int over, int under) { return qRound(over * 0.92 + under * 0.08); };
    EXPECT_NEAR(layer.red(), blend(Theme::canvas.red(), Theme::surface.red()), 2);
    EXPECT_NEAR(layer.green(), blend(Theme::canvas.green(), Theme::surface.green()), 2);
    EXPECT_NEAR(layer.blue(), blend(Theme::canvas.blue(), Theme::surface.blue()), 2);

    // The box is 380 × 160 in the middle; its dashed line lies just inside its left edge and
    // is accent where a dash is drawn and layer colour in the gaps.
    const qreal left = (900 - 380) / 2.0;
    const qreal top = (600 - 160) / 2.0;
    int accentHits = 0;
    int gapHits = 0;
    for (int y = int(top) + 20; y < int(top) + 140; ++y) {
        // The pixel column [left, left + 1) lies wholly under the 1.5-wide line.
        const QColor c = pixel(left, y);
        if (c.blue() > c.red() + 100) {
            ++accentHits;
        } else if (c.blue() < c.red() + 10) {
            ++gapHits;
        }
    }
    EXPECT_GT(accentHits, 30) << "dashes on the edge";
    EXPECT_GT(gapHits, 30) << "and gaps between them";
    EXPECT_LT(pixel(left - 3, top + 80).blue(), pixel(left - 3, top + 80).red() + 10) << "nothing drawn outside the box";
    // The box is not filled: inside it the page shows as it does just outside it.
    EXPECT_EQ(pixel(left + 20, top + 20), pixel(left - 20, top + 20));
    // The words: ink-coloured pixels around the middle.
    int inkPixels = 0;
    for (int x = int(left) + 100; x < int(left) + 280; ++x) {
        for (int y = int(top) + 65; y < int(top) + 95; ++y) {
            if (pixel(x, y).red() > 200) {
                ++inkPixels;
            }
        }
    }
    EXPECT_GT(inkPixels, 100);

    // Every drag ends with a leave or a drop; the application's drag state must not outlive
    // this window.
    sendDrag(&host.window, QEvent::DragLeave, data.get());
    EXPECT_TRUE(waitUntil([&] { return !controller->overlay()->isVisible(); }));
}

} // namespace
