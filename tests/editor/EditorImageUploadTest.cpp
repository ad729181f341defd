// Images put into a note: the paragraph an uploaded image becomes, and the upload chain (sign,
// PUT, finalize) against the development service, refused, offline and cut short.
#include "EditorHarness.h"
#include "ServiceImageEditor.h"

#include "../endpoints/EndpointFixture.h"
#include "devservice/DevStreamState.h"
#include "devservice/FaultInjector.h"
#include "editor/EditorAttachmentRenderer.h"
#include "editor/EditorImageInserter.h"
#include "item/NetworkNoteImageSource.h"
#include "item/ServiceNoteImageUploader.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

// ---- The image paragraph ----------------------------------------------------------------------

TEST(EditorImageParagraph, TheImageBecomesItsOwnParagraphAfterTheCaretsLine)
{
    const QString url = QStringLiteral("https://cdn.example/i.png");
    // The expected Markdown is given in its simplest form and goes through written() before it is
    // compared, so the cases don't depend on how the writer spaces paragraphs.
    struct Case {
        const char *name;
        QString markdown;
        // Where the caret is put: the index of this text, plus the offset.
        QString caretAt;
        int offset;
        QString expected;
    };
    const Case cases[] = {
        {"the middle of a line", QStringLiteral("First line\nSecond"), QStringLiteral("line"), 2,
         QStringLiteral("First line\n![](https://cdn.example/i.png)\nSecond")},
        {"the last line", QStringLiteral("One\nTwo words"), QStringLiteral("words"), 0,
         QStringLiteral("One\nTwo words\n![](https://cdn.example/i.png)")},
        {"a heading keeps its type", QStringLiteral("# Title\nBody"), QStringLiteral("Title"), 1,
         QStringLiteral("# Title\n![](https://cdn.example/i.png)\nBody")},
        {"a list item", QStringLiteral("- one\n- two"), QStringLiteral("one"), 1,
         QStringLiteral("- one\n![](https://cdn.example/i.png)\n- two")},
        {"the end of the text", QStringLiteral("Hello"), QStringLiteral("Hello"), 5,
         QStringLiteral("Hello\n![](https://cdn.example/i.png)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case, so the count of local changes starts at zero.
        EditorHarness h;
        h.open(c.markdown);
        const QString before = h.text();
        // In the first case "line" begins at 6 in the text, plus 2 puts the caret at 8, inside the
        // word. The position is looked up in the editor's text, not in the Markdown, where marks
        // such as "# " would shift it.
        h.placeCaret(before.indexOf(c.caretAt) + c.offset);
        h.editor->images()->insertImageMarkdown(url);
        EXPECT_EQ(h.markdown(), written(c.expected));
        // The caret sits right after the image; the caret's line is whole.
        const qsizetype image = h.text().indexOf(QChar(kAttachmentCharacter));
        EXPECT_EQ(h.view().selectionStart(), image + 1);
        // Takes out the paragraph break before the image and the image character itself. In the
        // first case the image is at 11, so 10 and 11 go and "First line\nSecond" remains, which
        // proves that the caret's line was not split.
        EXPECT_EQ(h.text().remove(image - 1, 2), before);
        // Paragraph and image arrive as one change, and the single undo below takes both back. The
        // count is read before that undo, which may report a change of its own.
        EXPECT_EQ(h.localChanges.size(), 1);
        h.coordinator().undo();
        EXPECT_EQ(h.markdown(), written(c.markdown));
    }
}

// There is no line to keep here, so no paragraph break is put in front: the empty paragraph itself
// takes the image, and the whole text is one character.
TEST(EditorImageParagraph, AnEmptyNoteBecomesExactlyTheImage)
{
    EditorHarness h;
    h.open(QString());
    h.editor->images()->insertImageMarkdown(QStringLiteral("https://cdn.example/i.png"));
    EXPECT_EQ(h.text(), QString(QChar(kAttachmentCharacter)));
    EXPECT_EQ(h.markdown(), QStringLiteral("![](https://cdn.example/i.png)"));
    const MDAttributes a = h.view().storage().attributesAt(0);
    ASSERT_TRUE(a.attachment);
    EXPECT_EQ(a.attachment->kind, MDAttachment::Kind::image);
    EXPECT_EQ(a.attachment->widthHint, std::nullopt);
}

TEST(EditorImageParagraph, AReadOnlyEditorTakesNoImage)
{
    EditorHarness h;
    // Whether the text can be edited is part of the inputs, so it has to be set before open()
    // builds the editor.
    DocumentEditor::Inputs in = h.inputs(QStringLiteral("Text"));
    in.editable = false;
    h.open(std::move(in));
    h.editor->images()->insertImageMarkdown(QStringLiteral("https://cdn.example/i.png"));
    EXPECT_EQ(h.markdown(), QStringLiteral("Text"));
}

// ---- The upload against the development service ------------------------------------------------

class EditorImageUpload : public EndpointTest {
protected:
    // The images come through a network manager of their own rather than through client(). The
    // service's address is looked up at each call of apiBaseURL, not stored here.
    void SetUp() override
    {
        EndpointTest::SetUp();
        m_images = std::make_shared<NoteImageSource>();
        m_images->fetch = networkNoteImageFetch(&m_imageManager);
        m_images->apiBaseURL = [this] { return service().baseUrl(); };
        m_images->bus = &m_bus;
    }
    // The order matters: picture fetches end first, then the editor goes, and only then does the
    // base class tear down what they were talking to.
    void TearDown() override
    {
        finishImageFetches();
        m_editor.reset();
        EndpointTest::TearDown();
    }

    // The pictures of inserted images fetch on their own; they end before their network does.
    void finishImageFetches()
    {
        if (!m_editor) {
            return;
        }
        EditorTextView &view = *m_editor->textView();
        const MDAttributedString &text = view.storage().text();
        // Attributes are kept per character, so the walk visits every position and picks out those
        // that carry an image. Waiting runs the event loop, which lets the fetches make progress;
        // one that is still loading after ten seconds fails the test.
        for (qsizetype i = 0; i < text.length(); ++i) {
            const auto &attachment = text.attributesAt(i).attachment;
            if (attachment && attachment->kind == MDAttachment::Kind::image) {
                auto image = view.renderer()->imageAttachment(attachment);
                EXPECT_TRUE(QTest::qWaitFor([&image] { return !image->loading(); }, 10000));
            }
        }
    }

    // Tests that loop over cases call this repeatedly. The previous editor's pictures finish
    // loading before it is replaced, and recorded changes and beeps carry over unless the test
    // resets them.
    DocumentEditor &open(const QString &markdown)
    {
        finishImageFetches();
        m_editor = serviceImageEditor(markdown, m_images, &m_clock, &m_bus, [this](const QString &m) { m_changes << m; });
        m_editor->resize(700, 500);
        EditorImageInserter::Services inserting;
        inserting.uploader = std::make_shared<ServiceNoteImageUploader>(&client());
        inserting.beep = [this] { ++m_beeps; };
        // Stands in for the file dialog and answers at once, within the call. An empty
        // m_chosenPath acts like a cancelled dialog: the window is recorded, but chosen is never
        // called.
        inserting.chooseImageFile = [this](QWidget *window, std::function<void(const QString &)> chosen) {
            m_dialogWindows << window;
            if (!m_chosenPath.isEmpty()) {
                chosen(m_chosenPath);
            }
        };
        m_editor->images()->setServices(inserting);
        return *m_editor;
    }

    EditorImageInserter &images() { return *m_editor->images(); }
    QString markdown() { return m_editor->coordinator()->markdown(); }
    // Runs the whole chain to its end before returning, so a test can look at the note and the
    // service right after it.
    void upload(const QByteArray &bytes) { runTask(images().uploadImage(bytes)); }

    // Shortens each logged request to its method and route, because the rest of a storage path is
    // a generated name. The search for the closing slash starts at 9 to get past the slash at 8 in
    // "/storage/": "/storage/note-images/x" is cut after 21 characters and "/api/note-images/sign"
    // after 17.
    QList<QByteArray> noteImageCalls()
    {
        QList<QByteArray> calls;
        for (const auto &request : service().requestLog().entries()) {
            if (request.rawPath.startsWith("/api/note-images/") || request.rawPath.startsWith("/storage/note-images/")) {
                calls << request.method + ' ' + request.rawPath.left(request.rawPath.indexOf('/', 9) + 1);
            }
        }
        return calls;
    }
    // Null unless the service holds exactly one image, so a second upload by mistake fails the
    // test as well. The pointer goes into the service's own map and ends when that is cleared.
    const dev::DevNoteImage *storedImage()
    {
        auto &images = service().state().endpoints.streams.noteImages;
        return images.size() == 1 ? &images.begin()->second : nullptr;
    }

    // Declared before the image source and the editor that fetch through it, so it is destroyed
    // after them.
    QNetworkAccessManager m_imageManager;
    std::shared_ptr<NoteImageSource> m_images;
    ManualClock m_clock;
    std::unique_ptr<DocumentEditor> m_editor;
    QStringList m_changes;
    int m_beeps = 0;
    QString m_chosenPath;
    QList<QWidget *> m_dialogWindows;
};

TEST_F(EditorImageUpload, AnUploadedPictureIsEmbeddedAndShown)
{
    open(QStringLiteral("First line\nSecond"));
    m_editor->textView()->setSelectedRange(3, 0);
    const QByteArray picture = encodedPicture(40, 30, "PNG");
    upload(picture);

    const dev::DevNoteImage *stored = storedImage();
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->uploaded);
    EXPECT_EQ(stored->bytes, picture);
    EXPECT_EQ(stored->mime, QStringLiteral("image/png"));
    // The map's key is the name under which the service stored the image, and the public address
    // in the note is built from it.
    const QString name = service().state().endpoints.streams.noteImages.begin()->first;
    const QString url = service().baseUrl().toString() + QStringLiteral("/storage/note-images/") + name;
    EXPECT_EQ(markdown(), written(QStringLiteral("First line\n![](") + url + QStringLiteral(")\nSecond")));
    EXPECT_EQ(m_beeps, 0);
    // Sign, then the PUT of the bytes, then finalize.
    const QList<QByteArray> chain{"POST /api/note-images/", "PUT /storage/note-images/", "POST /api/note-images/"};
    // Only the first three calls are compared, since the shown picture's own fetch may already
    // follow them in the log.
    EXPECT_EQ(noteImageCalls().mid(0, 3), chain);
    const auto put = lastRequest("PUT", ("/storage/note-images/" + name).toUtf8());
    ASSERT_TRUE(put.has_value());
    EXPECT_EQ(put->header("Content-Type"), std::optional<QByteArray>("image/png"));

    // The new paragraph's picture comes from the service like any other.
    EditorTextView &view = *m_editor->textView();
    const qsizetype at = view.storage().text().string().indexOf(QChar(kAttachmentCharacter));
    auto attachment = view.renderer()->imageAttachment(view.storage().attributesAt(at).attachment);
    ASSERT_NE(attachment, nullptr);
    // The fetch started by the insertion is still under way at this point, so bounds are read only
    // after loading ends. A picture of 40 by 30 fits the column and keeps its own size.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !attachment->loading(); }));
    EXPECT_FALSE(attachment->failed());
    EXPECT_EQ(attachment->bounds(), QSizeF(40, 30));
}

TEST_F(EditorImageUpload, APickedFileIsStreamedAsItIsOrGoesAsJPEG)
{
    struct Case {
        const char *file;
        QByteArray bytes;
        QString mime;
        bool asItIs;
    };
    // The PNG is a type that goes up unchanged, while the BMP has to be re-encoded, so its stored
    // bytes differ from the file's.
    const Case cases[] = {
        {"photo.png", encodedPicture(64, 48, "PNG"), QStringLiteral("image/png"), true},
        {"scan.bmp", encodedPicture(64, 48, "BMP"), QStringLiteral("image/jpeg"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The service lives through both cases, and storedImage() expects exactly one image.
        service().state().endpoints.streams.noteImages.clear();
        QTemporaryDir dir;
        m_chosenPath = dir.filePath(QString::fromLatin1(c.file));
        QFile file(m_chosenPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();

        open(QStringLiteral("Note"));
        m_editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_editor.get()));
        m_dialogWindows.clear();
        m_editor->coordinator()->perform(DocumentEditorCommand::insertImage);
        EXPECT_EQ(m_dialogWindows, QList<QWidget *>({m_editor->window()}));
        // The command returns while the upload is still running, so the note is looked at only
        // after the count of running uploads is back at zero.
        ASSERT_TRUE(QTest::qWaitFor([this] { return images().uploadsRunning() == 0; }, 10000));
        // Only the beginning is compared, because the address ends in a generated name.
        EXPECT_TRUE(markdown().startsWith(QStringLiteral("Note\n\n![](")));
        ASSERT_NE(storedImage(), nullptr);
        EXPECT_EQ(storedImage()->mime, c.mime);
        EXPECT_EQ(storedImage()->bytes == c.bytes, c.asItIs);
        if (!c.asItIs) {
            // The two bytes with which every JPEG begins.
            EXPECT_TRUE(storedImage()->bytes.startsWith("\xFF\xD8"));
        }
        const auto sign = lastRequest("POST", "/api/note-images/sign");
        ASSERT_TRUE(sign.has_value());
        // The size announced when signing has to match what is then stored. For the BMP that means
        // the length of the JPEG made from it, so the re-encoding must come before the request.
        EXPECT_EQ(bodyOf(*sign).value(QStringLiteral("size")).toInteger(), storedImage()->bytes.size());
    }
}

TEST_F(EditorImageUpload, AFileThatCannotBeReadOrIsNoPictureDoesNothing)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    // The name ends in .png but the content is text: the bytes decide, not the name.
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture at all");
    file.close();

    open(QStringLiteral("Note"));
    m_editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_editor.get()));
    // Both are started without waiting in between; the wait below covers the two together.
    for (const QString &path : {dir.filePath(QStringLiteral("missing.png")), text}) {
        images().insertImageFile(path);
    }
    // Both ended before any request: the preparation refuses them on its own.
    EXPECT_TRUE(QTest::qWaitFor([this] { return images().uploadsRunning() == 0; }));
    EXPECT_TRUE(noteImageCalls().isEmpty());
    EXPECT_EQ(markdown(), QStringLiteral("Note"));
    // A refused file stays silent, whereas a refusal by the service beeps, as the tests further
    // down show.
    EXPECT_EQ(m_beeps, 0);
}

TEST_F(EditorImageUpload, PastedAndDroppedPicturesTakeTheSameRoad)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dropped.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encodedPicture(24, 24, "PNG"));
    file.close();

    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "drop" : "paste");
        open(QStringLiteral("Note"));
        m_changes.clear();
        m_editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_editor.get()));
        EditorTextView &view = *m_editor->textView();
        if (drop) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(path)});
            // As with a real drag, the view first has to accept the data on entering before it
            // gets the drop. sendEvent() returns only after the event is handled, so the data can
            // live on the stack.
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view.viewport(), &enter);
            EXPECT_TRUE(enter.isAccepted());
            QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view.viewport(), &event);
            EXPECT_TRUE(event.isAccepted());
        } else {
            // Allocated on the heap because the clipboard takes ownership of it.
            auto *data = new QMimeData;
            data->setData(QStringLiteral("image/png"), encodedPicture(20, 20, "PNG"));
            QGuiApplication::clipboard()->setMimeData(data);
            view.pasteClipboard();
        }
        // The upload has started by the time the paste or drop returns, and there is just one. It
        // cannot have ended yet, since its answers arrive through the event loop.
        EXPECT_EQ(images().uploadsRunning(), 1);
        ASSERT_TRUE(QTest::qWaitFor([this] { return images().uploadsRunning() == 0; }, 10000));
        EXPECT_TRUE(markdown().startsWith(QStringLiteral("Note\n\n![](")));
        EXPECT_EQ(m_changes.size(), 1);
    }
}

TEST_F(EditorImageUpload, ARefusalAnywhereInTheChainBeepsAndLeavesTheText)
{
    struct Case {
        const char *name;
        QString method;
        QString path;
        dev::FaultInjector::PathMatch match;
        int status;
    };
    // The PUT is matched by prefix, because its path ends in a name that is generated during
    // signing and not known here. The other two paths are fixed.
    const Case cases[] = {
        {"sign refused", QStringLiteral("POST"), QStringLiteral("/api/note-images/sign"), dev::FaultInjector::PathMatch::Exact, 402},
        {"storage refuses the PUT", QStringLiteral("PUT"), QStringLiteral("/storage/note-images/"),
         dev::FaultInjector::PathMatch::Prefix, 403},
        {"finalize fails", QStringLiteral("POST"), QStringLiteral("/api/note-images/finalize"),
         dev::FaultInjector::PathMatch::Exact, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(QStringLiteral("Keep me"));
        // Reset after open(), since beeps and changes of the previous case would be counted
        // otherwise.
        m_beeps = 0;
        m_changes.clear();
        // Just one request fails, so nothing is left over to disturb the next case. Steps before
        // the chosen one go through as usual.
        service().faults().failNext(c.method, c.path, c.status, QJsonObject{{QStringLiteral("error"), QStringLiteral("no")}}, 1,
                                    c.match);
        upload(encodedPicture(10, 10, "PNG"));
        EXPECT_EQ(m_beeps, 1);
        EXPECT_EQ(markdown(), QStringLiteral("Keep me"));
        EXPECT_TRUE(m_changes.isEmpty());
        // An undo depth of 0 shows that nothing was inserted and then taken back: the text is
        // touched only after finalize has succeeded.
        EXPECT_EQ(m_editor->coordinator()->undoDepth(), 0);
    }
}

TEST_F(EditorImageUpload, OfflineTheUploadBeepsAndInsertsNothing)
{
    open(QStringLiteral("Keep me"));
    // The editor is opened before the connection goes, so only the upload meets the offline state.
    goOffline();
    upload(encodedPicture(10, 10, "PNG"));
    EXPECT_EQ(m_beeps, 1);
    EXPECT_EQ(markdown(), QStringLiteral("Keep me"));
    EXPECT_TRUE(m_changes.isEmpty());
    EXPECT_TRUE(client().isOffline());
}

TEST_F(EditorImageUpload, AnEditorThatGoesAwayMidUploadGetsNothing)
{
    open(QStringLiteral("Note"));
    service().faults().hangNext(QStringLiteral("POST"), QStringLiteral("/api/note-images/finalize"));
    // The task is kept instead of being run to its end, because the chain has to be caught
    // halfway. It is already running when uploadImage() returns.
    QCoro::Task<void> running = images().uploadImage(encodedPicture(10, 10, "PNG"));
    // Once finalize is the last entry in the log, signing and the PUT are done and the chain hangs
    // in its final step. The size is checked first because back() needs a list that is not empty.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return service().requestLog().entries().size() > 0
               && service().requestLog().entries().back().rawPath == "/api/note-images/finalize";
    }, 10000));
    m_editor.reset();
    // The hanging finalize is abandoned with the editor; the chain ends without touching it.
    runTask(std::move(running));
    EXPECT_EQ(m_beeps, 0);
    EXPECT_TRUE(m_changes.isEmpty());
}

} // namespace
} // namespace quillary::test
