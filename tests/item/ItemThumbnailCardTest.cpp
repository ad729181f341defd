// The thumbnail card of the item page's media header: its caption, where it leads, and its
// picture loaded from the development service.
#include "ItemPageStripFixture.h"

#include "app/ui/UiShots.h"
#include "devservice/DevService.h"
#include "item/ItemThumbnailCard.h"
#include "platform/DesktopLinks.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QPainter>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

// One grabbed pixel must equal this exactly, and its red channel is the upper bound for the
// darkened caption band, so it has to follow the fill the card paints.
constexpr QRgb kCardFill = qRgb(0x16, 0x16, 0x13);

// A picture wider than 16:9: red in its outer quarters, green between them, so a card that
// crops to fill shows only green and one that squeezes shows red at its edges.
QByteArray widePicture()
{
    QImage image(320, 90, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The temporary painter ends with this statement, so the image is finished before it is saved.
    // Green covers columns 80 to 239. Filling 320x180 doubles the picture to 640x180, and the
    // middle 320 columns kept are exactly that green half.
    QPainter(&image).fillRect(80, 0, 160, 90, Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The route is public because the card tests fetch with a bare network manager that never signs
// in. The handler runs after this function has returned, so it captures the status and bytes by
// value. The type is image/png even for a broken body, which leaves the bytes or the status as the
// only cause of a failed load.
void serveThumbnail(dev::DevService &service, const QString &path, int status, const QByteArray &bytes)
{
    service.addRoute("GET", path, dev::DevService::Access::Public, [status, bytes](dev::DevCall &) {
        dev::HttpResponse response{status, {}, bytes};
        response.addHeader("Content-Type", "image/png");
        return response;
    });
}

LibraryItem itemWith(const QString &url, const QString &thumbnail)
{
    LibraryItem item;
    item.userItemId = QStringLiteral("item-t");
    item.url = url;
    item.thumbnailUrl = thumbnail;
    return item;
}

// Records what the card hands to the desktop for one scheme.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    explicit OpenedUrls(const QString &scheme)
        : m_scheme(scheme)
    {
        // Links reach the desktop through Qt's services, where this stands in for the browser;
        // never the machine's own opener (xdg-open, tested with the update dialog).
        DesktopLinks::setOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
        // Qt calls the slot by this name through the meta-object, so renaming open() means
        // changing the string too.
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Both settings are process-wide. The handler must go before the object it points to does, and
    // the first recorder destroyed also clears the opener for one still alive, so clicks belong
    // where all recorders live.
    ~OpenedUrls() override
    {
        QDesktopServices::unsetUrlHandler(m_scheme);
        DesktopLinks::setOpener({});
    }
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }

private:
    QString m_scheme;
};

TEST(ItemThumbnailCardRules, HostCaption)
{
    const struct {
        const char *url;
        std::optional<QString> caption;
    } cases[] = {
        {"https://www.example.com/article", QStringLiteral("example.com")},
        {"http://news.example.com/a?b=c", QStringLiteral("news.example.com")},
        {"https://blog.www.example.com/", QStringLiteral("blog.www.example.com")},
        {"https://wwwexample.com/", QStringLiteral("wwwexample.com")},
        // The host in its encoded form, the leading "www." still removed.
        {"https://www.b\u00FCcher.example/", QStringLiteral("xn--bcher-kva.example")},
        {"urn:manual:note", std::nullopt},
        {"", std::nullopt},
        {"ftp://www.example.com/file", std::nullopt},
        {"http:no-host", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ItemThumbnailCard::hostCaption(QString::fromUtf8(c.url)), c.caption) << c.url;
}

TEST(ItemThumbnailCardRules, DestinationAndWhatIsOpened)
{
    const struct {
        const char *url;
        const char *thumbnail;
        const char *destination;
        bool opened;
    } cases[] = {
        {"https://example.com/talk", "https://cdn.example.com/t.jpg", "https://example.com/talk", true},
        {"http://example.com/talk", "https://cdn.example.com/t.jpg", "http://example.com/talk", true},
        {"urn:manual:note", "https://cdn.example.com/t.jpg", "https://cdn.example.com/t.jpg", true},
        {"", "https://cdn.example.com/t.jpg", "https://cdn.example.com/t.jpg", true},
        // Begins with "http" and parses (as a relative address): kept, but not a web address.
        {"httpx", "https://cdn.example.com/t.jpg", "httpx", false},
        {"urn:manual:note", "file:///etc/hostname", "file:///etc/hostname", false},
        {"", "javascript:alert(1)", "javascript:alert(1)", false},
    };
    for (const auto &c : cases) {
        const QUrl destination = ItemThumbnailCard::destination(QString::fromUtf8(c.url), QString::fromUtf8(c.thumbnail));
        EXPECT_EQ(destination.toString(), QString::fromUtf8(c.destination)) << c.url;
        EXPECT_EQ(ItemThumbnailCard::mayOpen(destination), c.opened) << c.url;
    }
}

TEST(ItemThumbnailCardRules, AClickOpensOnlyWebAddresses)
{
    OpenedUrls web(QStringLiteral("https"));
    // This recorder proves a negative: a file address handed to the desktop would land here and be
    // seen.
    OpenedUrls files(QStringLiteral("file"));
    QNetworkAccessManager offline;
    offline.setAutoDeleteReplies(true);

    {
        // The cards live in an inner scope so that they go before the manager and the recorders.
        // The click comes at once, without waiting for the picture, and the reserved .invalid
        // domain keeps the fetch from succeeding.
        ItemThumbnailCard source(itemWith(QStringLiteral("urn:manual:note"), QStringLiteral("https://cdn.example.invalid/t.jpg")), nullptr, &offline);
        source.click();
        EXPECT_EQ(web.urls, QList<QUrl>{QUrl(QStringLiteral("https://cdn.example.invalid/t.jpg"))});

        ItemThumbnailCard local(itemWith(QString(), QStringLiteral("file:///etc/hostname")), nullptr, &offline);
        EXPECT_FALSE(local.loading()) << "a local file is never fetched";
        local.click();
        EXPECT_TRUE(files.urls.isEmpty());
        // Still the one address from the first card, so the local card's click added nothing.
        EXPECT_EQ(web.urls.size(), 1);
    }
    // The request the first card ended reports its end through the event loop.
    QCoreApplication::processEvents();
}

class ItemThumbnailCardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_service.start(0)); }

    // The path is appended as it stands, so it needs its leading slash, and the service must have
    // started.
    QString address(const QString &path) const { return m_service.baseUrl().toString() + path; }

    // Loading also ends when the picture fails, so this serves both outcomes. RGB32 makes every
    // pixel opaque, which lets the tests compare with qRgb values directly.
    QImage loadedCard(ItemThumbnailCard &card)
    {
        card.resize(320, 180);
        EXPECT_TRUE(waitUntil([&] { return !card.loading(); }));
        return card.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Members are destroyed in reverse order, so the manager goes before the service it talks to.
    dev::DevService m_service;
    QNetworkAccessManager m_manager;
};

TEST_F(ItemThumbnailCardTest, ThePictureFillsTheCardCroppedAtItsSides)
{
    serveThumbnail(m_service, QStringLiteral("/thumbs/wide.png"), 200, widePicture());
    ItemThumbnailCard card(itemWith(QStringLiteral("urn:manual:note"), address(QStringLiteral("/thumbs/wide.png"))), nullptr, &m_manager);
    EXPECT_TRUE(card.loading());
    const QImage shot = loadedCard(card);
    // The card keeps the picture in its original size; the cropping shows only in what it paints.
    ASSERT_EQ(card.image().size(), QSize(320, 90));
    EXPECT_EQ(card.height(), 180);
    EXPECT_FALSE(card.caption().has_value());
    // Columns 4 and 315 would be red if the picture were squeezed. Row 90 is mid-height, clear of
    // the rounded corners.
    for (const int x : {4, 160, 315})
        EXPECT_EQ(shot.pixel(x, 90), qRgb(0, 255, 0)) << "x " << x;
    EXPECT_NE(shot.pixel(0, 0), qRgb(0, 255, 0)) << "the corner is rounded off";
    saveUiShot(shot, QStringLiteral("item-thumbnail-card-loaded.png"));
}

TEST_F(ItemThumbnailCardTest, APictureThatDoesNotLoadLeavesTheFillUnderTheCaption)
{
    serveThumbnail(m_service, QStringLiteral("/thumbs/broken.png"), 200, QByteArray("not a picture"));
    // The body is a valid picture, so only the 404 status can make this one fail.
    serveThumbnail(m_service, QStringLiteral("/thumbs/gone.png"), 404, widePicture());
    for (const QString &path : {QStringLiteral("/thumbs/broken.png"), QStringLiteral("/thumbs/gone.png")}) {
        ItemThumbnailCard card(itemWith(QStringLiteral("https://www.example.com/a"), address(path)), nullptr, &m_manager);
        const QImage shot = loadedCard(card);
        EXPECT_TRUE(card.image().isNull()) << path.toStdString();
        // This point lies above the caption's band, where the bare fill shows.
        EXPECT_EQ(shot.pixel(160, 40), kCardFill) << path.toStdString();
        ASSERT_EQ(card.caption(), QStringLiteral("example.com"));
        // The caption's band darkens towards the bottom and carries light text.
        EXPECT_LT(qRed(shot.pixel(300, 176)), qRed(kCardFill)) << path.toStdString();
        // The fill has a gray value of 21, so pixels above 120 in this area of 104 by 28 can only
        // come from the caption's text.
        int light = 0;
        for (int y = 150; y < 178; ++y)
            for (int x = 16; x < 120; ++x)
                light += qGray(shot.pixel(x, y)) > 120 ? 1 : 0;
        EXPECT_GT(light, 20) << path.toStdString();
        if (path.endsWith(QLatin1String("broken.png")))
            saveUiShot(shot, QStringLiteral("item-thumbnail-card-failed.png"));
    }
}

class ItemPageThumbnailTest : public ItemPageTest {
protected:
    // The page shows what is fetched here, so a test must finish changing the service's item
    // before calling this.
    ItemDetail &openItem(const QString &id)
    {
        model = makeModel();
        return open(fetched(id));
    }
};

TEST_F(ItemPageThumbnailTest, APageWithAThumbnailShowsItsCard)
{
    serveThumbnail(service(), QStringLiteral("/thumbs/wide.png"), 200, widePicture());
    dev::DevItem &item = addItem(QStringLiteral("thumb-1"), QStringLiteral("Tides and the moon"));
    item.url = QStringLiteral("https://www.example.com/tides");
    item.platform = QStringLiteral("youtube"); // a channel page: no video to embed
    item.thumbnailUrl = service().baseUrl().toString() + QStringLiteral("/thumbs/wide.png");

    ItemDetail &detail = openItem(QStringLiteral("thumb-1"));
    auto *card = qobject_cast<ItemThumbnailCard *>(detail.mediaHeader());
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitUntil([card] { return !card->loading(); }));
    EXPECT_FALSE(card->image().isNull()) << "fetched over the model's network manager";
    EXPECT_EQ(card->caption(), QStringLiteral("example.com"));
    EXPECT_EQ(card->destination(), QUrl(QStringLiteral("https://www.example.com/tides")));
    // The page's 880 less a margin of 24 on each side gives 832, and 832 * 9 / 16 makes the height
    // 468.
    EXPECT_EQ(card->width(), 880 - 2 * 24);
    EXPECT_EQ(card->height(), card->width() * 9 / 16);
    saveUiShot(detail.grab().toImage(), QStringLiteral("item-page-thumbnail-card.png"));
}

TEST_F(ItemPageThumbnailTest, AThumbnailThatDoesNotParseShowsNoMedia)
{
    dev::DevItem &item = addItem(QStringLiteral("thumb-2"), QStringLiteral("Plain"));
    item.url = QStringLiteral("https://example.com/plain");
    item.thumbnailUrl = QString();
    // A picture that fails to load still leaves a card with its fill; without a usable thumbnail
    // address there is no header at all.
    EXPECT_EQ(openItem(QStringLiteral("thumb-2")).mediaHeader(), nullptr);
}

} // namespace
} // namespace quillary::test

#include "ItemThumbnailCardTest.moc"
