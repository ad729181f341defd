/*
 * Runs the note widgets in a real event loop: whole notes, a scrolled note that makes just part of
 * its pieces, images and tables. Network access is replaced by a manager that records each address
 * and answers from memory; its replies finish on a later turn of the event loop, so a test that
 * needs an image has to wait for the view's state to change. The base address for relative images
 * is set through a static function and shared by all image views, so the tests that set it clear
 * it again.
 */
#include "markdown/MDFont.h"
#include "markdown/MDTableView.h"
#include "markdown/MarkdownText.h"
#include "markdown/NoteImageView.h"
#include "markdown/ScrolledMarkdownText.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

using namespace quillary;

namespace {

// Answers every GET from a table of paths: a PNG, or a 404 for anything else.
class FakeReply : public QNetworkReply {
public:
    // Fills in the request data at once but leaves the answer to the event loop. Signals emitted
    // here would be lost, because the caller gets the reply, and can connect to it, only after the
    // constructor returns.
    FakeReply(const QNetworkRequest &request, QByteArray body, int status, QObject *parent)
        : QNetworkReply(parent)
        , m_body(std::move(body))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        // A QIODevice has to be open before anything can be read from it.
        open(QIODevice::ReadOnly);
        // Passing this as the context object drops the pending answer when the reply is deleted
        // first.
        QTimer::singleShot(0, this, [this, status] {
            // Status and error are set before the signals go out, because slots connected to
            // finished() read them. For the same reason setFinished() comes before the signal.
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
            if (status >= 400) {
                setError(QNetworkReply::ContentNotFoundError, QStringLiteral("not found"));
            }
            setFinished(true);
            Q_EMIT metaDataChanged();
            if (!m_body.isEmpty()) {
                Q_EMIT readyRead();
            }
            Q_EMIT finished();
        });
    }
    // Pure virtual in the base class, so it must exist. It cancels nothing: the queued answer
    // still arrives unless the reply is deleted.
    void abort() override {}
    // Adds what the base class has already buffered, since those bytes have left m_body's unread
    // part but not yet reached the reader.
    qint64 bytesAvailable() const override { return m_body.size() - m_offset + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    // Hands out at most what is left and moves on: with 100 bytes, 80 of them read and 50 asked
    // for, it copies 20. At the end it returns 0.
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, m_body.size() - m_offset);
        memcpy(data, m_body.constData() + m_offset, size_t(n));
        m_offset += n;
        return n;
    }

private:
    QByteArray m_body;
    // Start of the unread part of m_body; it runs from 0 up to the size and never goes back.
    qint64 m_offset = 0;
};

// Keeps the addresses in the order they were asked for, so tests can compare the whole list.
// Replies are its children, and the tests declare it before the widgets that use it, so it
// outlives them.
class FakeImageServer : public QNetworkAccessManager {
public:
    QStringList requested;
    QByteArray png;

    FakeImageServer()
    {
        // The 2:1 shape matters: the height checks at the end of the image test are worked out
        // from it.
        QImage image(64, 32, QImage::Format_ARGB32);
        image.fill(QColor(0x3B, 0x82, 0xF6));
        QPainter p(&image);
        p.fillRect(0, 0, 32, 32, QColor(0xF5, 0x9E, 0x0B));
        // Painting has to be finished before the image is saved.
        p.end();
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }

protected:
    // Network calls of each kind arrive here; the operation and any upload are ignored. Only the
    // path decides: ".png" at its end gives the picture with status 200, anything else an empty
    // body with 404.
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request, QIODevice *) override
    {
        requested << request.url().toString();
        const bool known = request.url().path().endsWith(u".png");
        return new FakeReply(request, known ? png : QByteArray(), known ? 200 : 404, this);
    }
};

// Makes 12 blocks, a total the rendering test checks, so adding or removing one here means
// changing it there. It has two images on purpose, one that the fake server knows and one that it
// answers with 404. The last table row is one cell short.
const QString kRichNote = QStringLiteral(
    "# Weekly review\n\n"
    "The plan for **this week**, with *notes* and `inline code` and a [link](https://example.test/plan).\n\n"
    "## Tasks\n\n"
    "- Write the ~~old~~ new summary\n"
    "  - nested detail\n"
    "- Ship it\n\n"
    "3. third\n"
    "4. fourth\n"
    "  1. sub\n\n"
    "> A quoted remark that wraps onto a second line when the view is narrow enough to need it.\n\n"
    "```\nlet answer = 42; // *not* styled\n```\n\n"
    "| Area | Owner | Due |\n|---|---|---|\n| Docs | **Ana** | Fri |\n| QA | Ben |\n\n"
    "---\n\n"
    "![chart](/api/note-images/chart.png#w=200)\n\n"
    "![missing](https://img.test/missing.jpg)\n\n"
    "### Done");

} // namespace

TEST(RendererTest, RendersARichNoteOffscreen)
{
    FakeImageServer server;
    NoteImageView::setBaseURLProvider([] { return QUrl(QStringLiteral("https://api.test/")); });
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x10, 0x10, 0x0E));
    window.setPalette(palette);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *text = new MarkdownText;
    text->setFont(MDFont::named(QStringLiteral("Satoshi-Regular"), 15).toQFont());
    // Must come before setContent(), so that the images of the note ask the fake server and not
    // the network.
    text->setNetworkAccessManager(&server);
    layout->addWidget(text);
    text->setContent(kRichNote, 15, true);
    window.resize(640, 1200);
    window.show();

    // Both images have to be requested before the addresses can be checked.
    ASSERT_TRUE(test::waitUntil([&] { return server.requested.size() == 2; }));
    // The address in the note has no host and is completed from the base set above; its "#w=200"
    // is not part of the request.
    EXPECT_TRUE(server.requested.contains(QStringLiteral("https://api.test/api/note-images/chart.png")));
    auto images = text->findChildren<NoteImageView *>();
    ASSERT_EQ(images.size(), 2);
    // Waits for both outcomes, since the replies arrive through the event loop. The views are in
    // note order: the chart first, the missing picture second.
    ASSERT_TRUE(test::waitUntil([&] {
        return images[0]->state() != NoteImageView::State::loading && images[1]->state() != NoteImageView::State::loading;
    }));
    EXPECT_EQ(images[0]->state(), NoteImageView::State::loaded);
    EXPECT_EQ(images[1]->state(), NoteImageView::State::failed);
    // Done after the images have settled, because their final size affects the height. The events
    // that follow let the layout take effect before the window is grabbed.
    window.resize(640, window.heightForWidth(640));
    QCoreApplication::processEvents();

    EXPECT_EQ(text->blockCount(), 12);
    // The picture is saved beside the test program for a person to look at. The test itself checks
    // just that it could be written, not how it looks.
    const QImage shot = window.grab().toImage();
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/markdown-render.png");
    EXPECT_TRUE(shot.save(path));
    std::cout << "rendered note: " << path.toStdString() << std::endl;
    NoteImageView::setBaseURLProvider({});
}

TEST(RendererTest, HeadingsReportTheirOutline)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *text = new MarkdownText;
    layout->addWidget(text);
    // Connected before setContent(), so that no report is missed.
    QSignalSpy spy(text, &MarkdownText::headingMarksChanged);
    text->setContent(QStringLiteral("# A\n\ntext\n\n## B"), 16, true);
    window.show();
    // wait() notices only signals that come while it runs. One sent earlier, during setContent()
    // or show(), is caught by the size check.
    ASSERT_TRUE(spy.wait(2000) || spy.size() > 0);
    // Takes the last report, since layout can cause several and the positions in earlier ones may
    // be out of date.
    const auto marks = spy.last().at(0).value<QList<MDHeadingMark>>();
    ASSERT_EQ(marks.size(), 2);
    // An id is the index of the block in the note, not a count of headings: the paragraph between
    // them is block 1, so "B" has id 2. The object names below use the same index.
    EXPECT_EQ(marks[0].id, 0);
    EXPECT_EQ(marks[0].title, QStringLiteral("A"));
    EXPECT_EQ(marks[1].id, 2);
    EXPECT_GT(marks[1].y, marks[0].y);
    EXPECT_EQ(text->blockWidget(0)->objectName(), QStringLiteral("md-heading-0"));
    EXPECT_EQ(text->blockWidget(2)->objectName(), QStringLiteral("md-heading-2"));
    // The heading's own top padding is part of its view: 10 for level 1.
    EXPECT_EQ(text->blockWidget(0)->contentsMargins().top(), 10);
    EXPECT_EQ(text->blockWidget(2)->contentsMargins().top(), 6);

    // With the last argument false, the same kind of note gives neither marks nor object names.
    MarkdownText plain;
    plain.setContent(QStringLiteral("# A\n\n## B"), 16, false);
    EXPECT_TRUE(plain.headingMarks().isEmpty());
    EXPECT_TRUE(plain.blockWidget(0)->objectName().isEmpty());
}

// A note shown on a page that scrolls makes its blocks as it scrolls to them, one under the
// other at the places the column gives them, each as high as it lays out at the column's width.
// A long list is shown in parts that stand as its items do, numbered on.
TEST(RendererTest, AScrolledNotePlacesItsBlocksOneUnderTheOther)
{
    // Sixty parts make a page far taller than the window. Parts 10, 30 and 50 also get a list of
    // 70 items, long enough to be split.
    QString note;
    for (int i = 0; i < 60; ++i) {
        note += QStringLiteral("# Part %1\n\nA paragraph with **bold**, *slanted* and `code` text and [a link](https://l.test/%1) that wraps "
                               "at the width of the page more than once when it is narrow enough to make it.\n\n"
                               "1. first\n   - nested\n2. second\n\n> A quote said once.\n\n```\nint x = %1;\n```\n\n"
                               "| A | B |\n|---|---|\n| a | b |\n\n---\n\n").arg(i);
        if (i % 20 == 10) {
            for (int k = 0; k < 70; ++k) {
                // Every third item is nested, beginning with the second. The others are written
                // with k + 3, which skips numbers: the list starts at 3, and its second top-level
                // item is written 5 but shows 4. Numbers copied from the text would therefore be
                // wrong.
                note += k % 3 == 1 ? QStringLiteral("   1. nested item %1\n").arg(k) : QStringLiteral("%1. item %1\n").arg(k + 3);
            }
            note += QLatin1Char('\n');
        }
    }
    QScrollArea page;
    // Lets the column follow the width of the page, which the pieces are measured against.
    page.setWidgetResizable(true);
    auto *column = new QWidget;
    auto *stack = new QVBoxLayout(column);
    auto *body = new ScrolledMarkdownText(note, 16, &page, column);
    stack->addWidget(body);
    stack->addStretch(1);
    page.setWidget(column);
    page.resize(700, 600);
    page.show();
    // Piece offsets are worth comparing only once the body has the height it computes for its
    // current width.
    ASSERT_TRUE(test::waitUntil([&] { return !body->madePieces().empty() && body->height() == body->heightForWidth(body->width()); }));
    ASSERT_GT(body->pieceCount(), body->blocks().size()) << "the long lists in parts";
    // Reads the list numbers back from the widgets: those whose accessible name ends in a dot.
    const auto numbers = [](QWidget *view) {
        QStringList shown;
        for (QWidget *mark : view->findChildren<QWidget *>()) {
            if (mark->accessibleName().endsWith(QLatin1Char('.'))) {
                shown << mark->accessibleName();
            }
        }
        return shown;
    };
    // Visits the top, the bottom and three places between. The maximum is read anew each time, as
    // the page's height can change while pieces are made.
    for (const double at : {0.0, 0.2, 0.5, 0.7, 1.0}) {
        page.verticalScrollBar()->setValue(int(page.verticalScrollBar()->maximum() * at));
        QCoreApplication::processEvents();
        ASSERT_FALSE(body->madePieces().empty());
        // Shows that pieces are made on demand: at each stop fewer than half of them exist.
        EXPECT_LT(body->madePieces().size(), size_t(body->pieceCount() / 2)) << "blocks made at " << at;
        for (const auto &[index, piece] : body->madePieces()) {
            // Pieces must start exactly at their offset and end before the next one.
            // QRect::bottom() is top + height - 1, so a piece at 100 that is 20 high ends at 119.
            // Since index + 1 is read for the last piece as well, the offsets need one entry more
            // than there are pieces.
            const QRect place = piece->geometry();
            ASSERT_EQ(place.top(), body->pieceOffsets()[size_t(index)]) << "piece " << index << " at " << at;
            ASSERT_EQ(place.width(), body->width());
            ASSERT_GT(place.height(), 0);
            ASSERT_LE(place.bottom(), body->pieceOffsets()[size_t(index) + 1]) << "piece " << index << " at " << at;
            // True for the second and later parts of a split block, which share their block with
            // the piece above.
            if (index > 0 && body->blockOfPiece(index - 1) == body->blockOfPiece(index)) {
                // A part of a list: its top-level numbers go on from those of the part above.
                const MDBlock &list = body->blocks()[body->blockOfPiece(index)];
                // Numbers the whole list, nested items included, and then looks for the part's
                // numbers as one unbroken stretch of that sequence.
                const QList<qint64> all = orderedDisplayNumbers(list.items);
                const QStringList shown = numbers(piece);
                ASSERT_FALSE(shown.isEmpty());
                QStringList wanted;
                for (const qint64 n : all) {
                    wanted << QStringLiteral("%1.").arg(n);
                }
                ASSERT_TRUE(QStringList(wanted).join(u' ').contains(shown.join(u' '))) << shown.join(u' ').toStdString();
            }
        }
    }
}

TEST(RendererTest, OnlyWebLinksOpen)
{
    MarkdownText text;
    QList<QUrl> opened;
    // Replaces the opener, so the test collects addresses and starts no browser.
    text.setLinkOpener([&](const QUrl &url) { opened << url; });
    // Of the five, only the last has a web scheme and a host, so it alone may reach the opener.
    for (const char *address : {"javascript:alert(1)", "file:///etc/passwd", "quillarymac://auth", "/relative", "https://ok.test/a"}) {
        text.activateLink(QString::fromLatin1(address));
    }
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://ok.test/a"))});
    // A refused address must not even appear in the generated HTML, while the other link keeps its
    // href.
    const QString html = MarkdownText::styledInline(QStringLiteral("[bad](javascript:alert(1)) [good](https://g.test)"), 15);
    EXPECT_FALSE(html.contains(QStringLiteral("javascript")));
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"https://g.test\"")));
}

TEST(RendererTest, InlineFontsUseTheBaseSize)
{
    // The weights differ by style: bold is 700, whether slanted or not, while italic alone is 300.
    // Inline code is set smaller than its surroundings, 17px at a base of 20.
    const QString bold = MarkdownText::styledInline(QStringLiteral("**a** b"), 16);
    EXPECT_TRUE(bold.contains(QStringLiteral("font-family:'Manrope'; font-size:16px; font-weight:700; font-style:normal;")));
    const QString both = MarkdownText::styledInline(QStringLiteral("***a***"), 16);
    EXPECT_TRUE(both.contains(QStringLiteral("font-weight:700; font-style:italic;")));
    const QString italic = MarkdownText::styledInline(QStringLiteral("*a*"), 16);
    EXPECT_TRUE(italic.contains(QStringLiteral("font-weight:300; font-style:italic;")));
    const QString code = MarkdownText::styledInline(QStringLiteral("`c`"), 20);
    EXPECT_TRUE(code.contains(QStringLiteral("font-family:'JetBrains Mono'; font-size:17px;")));
    // Note text is escaped, so "<b>" is shown and not read as a tag. The pre-wrap style keeps runs
    // of spaces, which HTML would otherwise fold into one.
    EXPECT_EQ(MarkdownText::styledInline(QStringLiteral("<b>&"), 16), QStringLiteral("<span style=\"white-space:pre-wrap;\">&lt;b&gt;&amp;</span>"));
}

TEST(RendererTest, ImagesLoadOnlyFromWebAddresses)
{
    FakeImageServer server;
    NoteImageView::setBaseURLProvider([] { return QUrl(QStringLiteral("https://api.test/v1/")); });
    // The state is read straight after construction, before the event loop runs. Accepted
    // addresses are therefore still loading, while refused ones have failed already; an empty
    // address is neither.
    const std::vector<std::pair<QString, NoteImageView::State>> cases = {
        {"https://img.test/a.png", NoteImageView::State::loading},
        {"http://img.test/b.png", NoteImageView::State::loading},
        {"pics/c.png", NoteImageView::State::loading},
        {"file:///etc/passwd", NoteImageView::State::failed},
        {"data:image/png;base64,AAAA", NoteImageView::State::failed},
        {"ftp://img.test/d.png", NoteImageView::State::failed},
        {"", NoteImageView::State::none},
    };
    for (const auto &[raw, state] : cases) {
        NoteImageView view(raw, std::nullopt, &server);
        EXPECT_EQ(view.state(), state) << raw.toStdString();
    }
    // Comparing the full list also proves that the refused and empty addresses caused no request.
    // The relative one was completed with the base address, including its "v1" folder.
    EXPECT_EQ(server.requested,
              (QStringList{"https://img.test/a.png", "http://img.test/b.png", "https://api.test/v1/pics/c.png"}));
    NoteImageView::setBaseURLProvider({});

    NoteImageView limited(QStringLiteral("https://img.test/e.png"), 320, &server);
    // The proportions are known only after the picture has loaded.
    ASSERT_TRUE(test::waitUntil([&] { return limited.state() == NoteImageView::State::loaded; }));
    // The width is limited to 320, so a column of 1000 gives 320 / 2 = 160. A column of 200 is
    // below the limit and gives 100. The hint may enlarge the picture, which is only 64 wide.
    EXPECT_EQ(limited.heightForWidth(1000), 160);
    EXPECT_EQ(limited.heightForWidth(200), 100);
}

TEST(RendererTest, TablesShowExactlyTheHeaderColumns)
{
    // Passes cells through unstyled, so the labels can be compared with the input.
    auto plain = [](const QString &cell) { return cell; };
    // The header fixes two columns; the rows have one cell and three. Row 0 is the header, so the
    // data starts at row 1. The absent cell gets an empty label, and the surplus one gets none.
    MDTableView table({QStringLiteral("a"), QStringLiteral("b")},
                      {{QStringLiteral("1")}, {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}}, plain);
    EXPECT_EQ(table.columnCount(), 2);
    EXPECT_EQ(table.cellLabel(1, 0)->text(), QStringLiteral("1"));
    EXPECT_EQ(table.cellLabel(1, 1)->text(), QString());
    EXPECT_EQ(table.cellLabel(2, 1)->text(), QStringLiteral("2"));
    EXPECT_EQ(table.cellLabel(2, 2), nullptr);
    // A QLabel is itself a QFrame, so labels have to be left out for the count to cover just the
    // rules. Searching direct children keeps frames nested deeper out of it.
    auto rules = [](const MDTableView &view) {
        int count = 0;
        for (QFrame *frame : view.widget()->findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly)) {
            count += qobject_cast<QLabel *>(frame) ? 0 : 1;
        }
        return count;
    };
    // Two rows: one rule under the header and one between the rows.
    EXPECT_EQ(rules(table), 2);

    // The rule under the header is drawn even when no rows follow.
    MDTableView headerOnly({QStringLiteral("only")}, {}, plain);
    EXPECT_EQ(rules(headerOnly), 1);
    headerOnly.resize(500, 100);
    headerOnly.show();
    // Lets the resize reach the table before its widths are read. A table narrower than its
    // container must still fill it.
    QCoreApplication::processEvents();
    EXPECT_EQ(headerOnly.containerWidth(), 500);
    EXPECT_GE(headerOnly.widget()->width(), 500);
}
