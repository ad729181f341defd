/*
 * Checks how a note's pictures are fetched, sized and drawn, and how a document makes room for
 * them, with a development service running inside the test. Pictures go straight into that
 * service's state, a shared image source fetches them over the network, and the bus tells when a
 * fetch has ended, whether it brought a picture or failed. The fixture collects those notices in
 * one list, so a test that runs several cases empties it before each one. Box sizes are compared
 * before and after the fetch. The later tests open whole editors on the same source and look at
 * the layout, the written Markdown and the screenshot.
 */
#include "EditorHarness.h"
#include "ServiceImageEditor.h"

#include "devservice/DevService.h"
#include "devservice/DevStreamState.h"
#include "editor/EditorAttachmentRenderer.h"
#include "item/NetworkNoteImageSource.h"
#include "../app/ui/UiShots.h"
#include "support/TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace quillary;
using namespace quillary::test;

namespace {

// The development service serving note images, and an image source pointed at it.
class NoteImageTest : public ::testing::Test {
protected:
    // The service is started first because the source asks for its address through apiBaseURL.
    // That is a callback, so the address is looked up when the source needs it and not copied
    // here. ASSERT_TRUE leaves SetUp at once when the service does not start.
    void SetUp() override
    {
        ASSERT_TRUE(m_service.start(0));
        m_source = std::make_shared<NoteImageSource>();
        m_source->fetch = networkNoteImageFetch(&m_manager);
        m_source->apiBaseURL = [this] { return m_service.baseUrl(); };
        m_source->bus = &m_bus;
        connect();
    }

    // Notes the object named in each image notice. The pointers are only counted and compared,
    // never followed, so an entry may stay in the list after its attachment is gone. The
    // connection has no context object and lasts as long as the bus.
    void connect()
    {
        QObject::connect(&m_bus, &NotificationBus::posted, [this](const QString &name, const QVariantMap &info) {
            if (name == QLatin1String(kNoteImageLoadedNotification)) {
                m_loaded << info.value(QStringLiteral("object")).value<QObject *>();
            }
        });
    }

    // Stores the picture under its name without an upload request, replacing one already stored
    // under that name, and returns its absolute address. The type is whatever the caller claims,
    // which lets a test serve bytes that do not match it.
    QString serve(const QString &name, const QByteArray &bytes, const QString &mime = QStringLiteral("image/png"))
    {
        dev::DevNoteImage image;
        image.mime = mime;
        image.bytes = bytes;
        image.size = bytes.size();
        image.uploaded = true;
        m_service.state().endpoints.streams.noteImages[name] = image;
        return m_service.baseUrl().toString() + QStringLiteral("/storage/note-images/") + name;
    }

    // Makes an attachment and runs the event loop until its fetch is over. An address that cannot
    // be fetched may leave it not loading from the start, so the wait is conditional. After a
    // timeout the failure is recorded and the attachment is returned still loading.
    std::shared_ptr<NoteImageAttachment> load(const QString &url, std::optional<qreal> hint = std::nullopt)
    {
        auto attachment = NoteImageAttachment::make(url, hint, m_source);
        if (attachment->loading()) {
            EXPECT_TRUE(waitUntil([&] { return !attachment->loading(); }));
        }
        return attachment;
    }

    // An editor whose images come from the service.
    std::unique_ptr<DocumentEditor> openEditor(const QString &markdown)
    {
        return serviceImageEditor(markdown, m_source, &m_clock, &m_bus);
    }

    // Counts every image request since the service started, so a caller takes the count before and
    // after and compares the difference.
    qsizetype imageRequests()
    {
        qsizetype count = 0;
        for (const auto &request : m_service.requestLog().entries()) {
            count += request.rawPath.startsWith("/storage/note-images/") ? 1 : 0;
        }
        return count;
    }

    // Members are destroyed from the last to the first, so the fixture lets go of m_source before
    // the bus, the network manager and the service that it points to.
    dev::DevService m_service;
    QNetworkAccessManager m_manager;
    NotificationBus m_bus;
    ManualClock m_clock;
    std::shared_ptr<NoteImageSource> m_source;
    QList<QObject *> m_loaded;
};

} // namespace

TEST_F(NoteImageTest, TheBoxTakesThePicturesSizeWithinItsLimits)
{
    // The placeholder is as wide as the written width, or 220 without one, and 130 high. The
    // loaded box takes the written width, or else the picture's own. Both stop at 560, and the
    // loaded height keeps the picture's proportions: 1000 x 500 with 300 written gives 300 x 150,
    // and with 800 written gives 560 x 280.
    struct Case {
        const char *name;
        QSize picture;
        std::optional<qreal> hint;
        QSizeF placeholder;
        QSizeF loaded;
    };
    const std::vector<Case> cases = {
        {"no width written", {400, 300}, std::nullopt, {220, 130}, {400, 300}},
        {"wider than 560", {2000, 1000}, std::nullopt, {220, 130}, {560, 280}},
        {"width 300 written", {1000, 500}, 300, {300, 130}, {300, 150}},
        {"width 800 written", {1000, 500}, 800, {560, 130}, {560, 280}},
    };
    // Each case gets a file name of its own, so none can be answered with the picture of an
    // earlier one.
    int n = 0;
    for (const Case &c : cases) {
        m_loaded.clear();
        const QString url = serve(QStringLiteral("p%1.png").arg(n++), encodedPicture(c.picture.width(), c.picture.height()));
        // Made directly and not through load(), which would wait until the placeholder's size can
        // no longer be seen.
        auto attachment = NoteImageAttachment::make(url, c.hint, m_source);
        EXPECT_TRUE(attachment->loading()) << c.name;
        EXPECT_EQ(attachment->bounds(), c.placeholder) << c.name;
        ASSERT_TRUE(waitUntil([&] { return !attachment->loading(); })) << c.name;
        EXPECT_FALSE(attachment->failed()) << c.name;
        EXPECT_EQ(attachment->bounds(), c.loaded) << c.name;
        // Only the box is scaled; the attachment keeps the picture at its full size.
        EXPECT_EQ(attachment->image().size(), c.picture) << c.name;
        EXPECT_EQ(m_loaded.count(attachment.get()), 1) << c.name;
    }
}

TEST_F(NoteImageTest, BrokenAndForeignAddressesShowTheUnavailableBox)
{
    // The type claims a PNG, so only the bytes themselves show that this is no picture.
    serve(QStringLiteral("page.png"), QByteArray("<html>not a picture</html>"), QStringLiteral("image/png"));
    struct Case {
        const char *name;
        QString url;
        // Whether the service's own log gains an image request for this address.
        bool requested;
    };
    const QString base = m_service.baseUrl().toString();
    const std::vector<Case> cases = {
        {"missing on the service (404)", base + QStringLiteral("/storage/note-images/none.png"), true},
        {"not a picture", base + QStringLiteral("/storage/note-images/page.png"), true},
        {"a local file", QStringLiteral("file:///etc/hostname"), false},
        {"another scheme", QStringLiteral("ftp://127.0.0.1/pic.png"), false},
        {"another host", QStringLiteral("http://203.0.113.7/pic.png"), false},
        {"the service's host on another port", QStringLiteral("http://127.0.0.1:9/pic.png"), false},
    };
    for (const Case &c : cases) {
        // A new attachment can be allocated where an earlier one was, and the list compares
        // addresses, so entries left from the last case could be counted for this one.
        m_loaded.clear();
        const qsizetype before = imageRequests();
        auto attachment = load(c.url, 300);
        EXPECT_TRUE(attachment->failed()) << c.name;
        // A failed image keeps the placeholder's size: the 300 written and the height of 130.
        EXPECT_EQ(attachment->bounds(), QSizeF(300, 130)) << c.name;
        EXPECT_TRUE(attachment->image().isNull()) << c.name;
        EXPECT_EQ(m_loaded.count(attachment.get()), 1) << c.name;
        EXPECT_EQ(imageRequests() - before, c.requested ? 1 : 0) << c.name;
        // The unavailable box is drawn, at least 40 high, without the picture.
        QImage canvas(320, 150, QImage::Format_ARGB32);
        // Filled with a colour other than the box's, so that the pixel read below can only match
        // if draw() painted there.
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        attachment->draw(painter, QRectF(QPointF(0, 0), attachment->bounds()));
        painter.end();
        EXPECT_EQ(canvas.pixelColor(150, 5), QColor(0x16, 0x16, 0x13)) << c.name;
    }
}

// A box narrower than the smallest placeholder gets the placeholder scaled into it, never
// drawn past its right edge over what follows.
TEST_F(NoteImageTest, ANarrowBoxKeepsItsPlaceholderInside)
{
    // The foreign host makes the image fail, and the written width of 30 is kept as it is, not
    // raised to a smaller limit.
    auto attachment = load(QStringLiteral("http://203.0.113.7/pic.png"), 30);
    ASSERT_TRUE(attachment->failed());
    ASSERT_EQ(attachment->bounds(), QSizeF(30, 130));
    QImage canvas(60, 150, QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    attachment->draw(painter, QRectF(QPointF(0, 0), attachment->bounds()));
    painter.end();
    EXPECT_EQ(canvas.pixelColor(15, 10), QColor(0x16, 0x16, 0x13));
    // Neither the box nor its centred text reaches past the box.
    for (const int y : {10, 65}) {
        // The row at 10 crosses the box near its top and the row at 65 crosses its middle, half of
        // 130, where centred text would spill over. The column right at the edge, 30, is left out.
        for (int x = 31; x < 60; ++x) {
            EXPECT_EQ(canvas.pixelColor(x, y), QColor(Qt::black)) << x << "," << y;
        }
    }
}

TEST_F(NoteImageTest, RelativeAddressesResolveAgainstTheServiceAndCarryTheSessionCookie)
{
    serve(QStringLiteral("rel.png"), encodedPicture(40, 20));
    // The jar and its cookie have to be in place before load() sends the request. Filing the
    // cookie under the service's address is what makes the manager send it there.
    m_manager.setCookieJar(new QNetworkCookieJar(&m_manager));
    QNetworkCookie session(dev::DevService::SessionCookieName, "token-1");
    m_manager.cookieJar()->setCookiesFromUrl({session}, m_service.baseUrl());
    auto attachment = load(QStringLiteral("/storage/note-images/rel.png"));
    EXPECT_FALSE(attachment->failed());
    EXPECT_EQ(attachment->bounds(), QSizeF(40, 20));
    // load() has waited for the answer, so the last logged request is the image's.
    const auto request = m_service.requestLog().entries().back();
    EXPECT_EQ(request.rawPath, QByteArray("/storage/note-images/rel.png"));
    EXPECT_TRUE(request.header("Cookie").value_or(QByteArray()).contains("token-1"));

    // Not a URL at all: the loading box stays and nothing is told.
    auto nothing = NoteImageAttachment::make(QStringLiteral("http://"), std::nullopt, m_source);
    // An address without a host starts no fetch, and the attachment is then neither loading nor
    // failed.
    EXPECT_FALSE(nothing->loading());
    EXPECT_FALSE(nothing->failed());
    // Gives a notice that might be queued the chance to arrive before the count is taken.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_loaded.count(nothing.get()), 0);
}

TEST_F(NoteImageTest, AnEditorLaysItsTextOutAgainWhenAnImageArrives)
{
    const QString url = serve(QStringLiteral("big.png"), encodedPicture(500, 400));
    auto opened = openEditor(QStringLiteral("Before\n\n![](") + url + QStringLiteral(")\n\nAfter"));
    DocumentEditor &editor = *opened;
    editor.resize(800, 900);
    editor.show();
    QAbstractTextDocumentLayout *layout = editor.textView()->document()->documentLayout();
    // Read before the event loop has run, while the image still holds its placeholder.
    const qreal before = layout->documentSize().height();
    ASSERT_TRUE(waitUntil([&] { return !m_loaded.isEmpty(); }));
    // The notice can come before the new layout, hence a second wait. The picture is under 560
    // wide and is shown at its full 400, in place of 130, so the document grows by 270; one pixel
    // is allowed for rounding.
    ASSERT_TRUE(waitUntil([&] { return layout->documentSize().height() >= before + 400 - 130 - 1; }));
    // The image keeps its place in the text and its source.
    EXPECT_EQ(editor.coordinator()->markdown(), written(QStringLiteral("Before\n\n![](") + url + QStringLiteral(")\n\nAfter")));
}

// An image that comes in lays out only its own paragraph again, which takes the picture's
// height; one that fails keeps its box, so nothing is laid out again.
TEST_F(NoteImageTest, AnArrivingImageLaysOutOnlyItsOwnParagraph)
{
    serve(QStringLiteral("tall.png"), encodedPicture(300, 400));
    struct Case {
        const char *name;
        QString file;
        qreal height;
        bool laidOut;
    };
    const std::vector<Case> cases = {
        {"a picture", QStringLiteral("tall.png"), 400, true},
        {"missing on the service", QStringLiteral("none.png"), 130, false},
    };
    for (const Case &c : cases) {
        m_loaded.clear();
        // Declared before the editor and so destroyed after it, because the lambda connected below
        // writes to it for as long as the layout exists.
        QList<QRectF> changed;
        const QString url = m_service.baseUrl().toString() + QStringLiteral("/storage/note-images/") + c.file;
        QString note;
        // These lines stand above the image so that a layout started from the top of the note can
        // be told from one started at the image.
        for (int i = 0; i < 30; ++i) {
            note += QStringLiteral("Line %1\n\n").arg(i);
        }
        note += QStringLiteral("![](") + url + QStringLiteral(")\n\nAfter");
        auto opened = openEditor(note);
        DocumentEditor &editor = *opened;
        editor.resize(800, 900);
        editor.show();
        QTextDocument *document = editor.textView()->document();
        const MDAttributedString &text = editor.textView()->storage().text();
        qsizetype imageAt = -1;
        // Goes through the attribute runs up to the first image attachment; imageAt stays -1 if
        // there is none.
        for (qsizetype i = 0; i < text.runCount() && imageAt < 0; ++i) {
            const auto &held = text.runAttributes(i).attachment;
            imageAt = held && held->kind == MDAttachment::Kind::image ? text.runStart(i) : -1;
        }
        ASSERT_GE(imageAt, 0) << c.name;
        const QTextBlock paragraph = document->findBlock(int(imageAt));
        QAbstractTextDocumentLayout *layout = document->documentLayout();
        // A changed area has to begin below the top of the paragraph before the image. Connecting
        // only after the editor is shown keeps the layout done until then out of the list.
        const qreal above = layout->blockBoundingRect(paragraph.previous()).top();
        // What the layout lays out again it reports as changed, from its first paragraph down.
        QObject::connect(layout, &QAbstractTextDocumentLayout::update, [&](const QRectF &rect) { changed << rect; });
        ASSERT_TRUE(waitUntil([&] { return !m_loaded.isEmpty(); })) << c.name;
        // The relayout of what came in together runs once the event loop is free.
        QCoreApplication::processEvents();
        EXPECT_EQ(changed.isEmpty(), !c.laidOut) << c.name;
        for (const QRectF &rect : changed) {
            EXPECT_GT(rect.top(), above) << c.name;
        }
        // The paragraph is at least as high as its box, 400 or 130, with up to 60 more for the
        // spacing around it.
        EXPECT_GE(layout->blockBoundingRect(paragraph).height(), c.height) << c.name;
        EXPECT_LT(layout->blockBoundingRect(paragraph).height(), c.height + 60) << c.name;
        // The text after it moved down with it.
        EXPECT_GT(layout->blockBoundingRect(paragraph.next()).top(), layout->blockBoundingRect(paragraph).top() + c.height - 1)
            << c.name;
    }
}

TEST_F(NoteImageTest, ARichNoteLooksLikeTheNote)
{
    const QString picture = serve(QStringLiteral("shot.png"), encodedPicture(480, 160));
    // Both addresses go in through one arg() call, so a percent sign inside the first cannot be
    // taken for a place marker.
    const QString markdown =
        QStringLiteral("# Weekly planning\n\n"
                       "Notes from **Monday** with *Ana*, `config-7` and a [link](https://plans.test).\n\n"
                       "## Decisions\n\n"
                       "1. Ship the beta on Friday\n2. Freeze the API\n   1. except fixes\n\n"
                       "- Owners write the notes\n- Reviews by Thursday\n\n"
                       "- [ ] Release notes\n- [x] Fix the login bug\n\n"
                       "> Remember: no deploys after 4pm.\n\n"
                       "```\nconst build = 7;\nfunction f(x) { return x * 2; }\n```\n\n"
                       "---\n\n"
                       "![chart](%1)\n\n"
                       "![missing](%2/storage/note-images/missing.png#w=300)\n\n"
                       "| Area | Owner | Due |\n| --- | --- | --- |\n| Docs | Ana | Fri |\n| QA | Ben | Thu |\n\n"
                       "### Closing\n\nPlain closing paragraph.")
            .arg(picture, m_service.baseUrl().toString());
    auto opened = openEditor(markdown);
    DocumentEditor &editor = *opened;
    // Wider than the text column, so that page colour is left beside it for the pixel check.
    editor.resize(900, 1400);
    editor.show();
    // The missing image is announced as well as the one that loads, which makes two.
    ASSERT_TRUE(waitUntil([&] { return m_loaded.size() == 2; }));
    QCoreApplication::processEvents();
    const QImage shot = editor.grab().toImage();
    saveUiShot(shot, QStringLiteral("editor-rich-note.png"));
    // The page colour around the column, the text column centred at 832.
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(0x10, 0x10, 0x0E));
    EXPECT_EQ(editor.textView()->columnWidth(), 832);
    EXPECT_EQ(editor.coordinator()->markdown(), written(markdown));

    // An empty note in a harness of its own, only captured; nothing is compared with it.
    EditorHarness empty;
    empty.open(QString());
    empty.editor->resize(600, 200);
    empty.editor->show();
    QCoreApplication::processEvents();
    saveUiShot(empty.editor->grab().toImage(), QStringLiteral("editor-empty.png"));
}
