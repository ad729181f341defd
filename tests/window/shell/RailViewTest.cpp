/*
 * Checks the window's rail in two ways: fixed rules that need no widget, such as the avatar's
 * letter and the table of entries, and a live Rail standing on the fixture's model. The live tests
 * click buttons or navigate the model and then read back active flags, glyph colours and geometry,
 * so control is followed from view to model and back. Where colour matters the drawn pixels are
 * read too, because the colour a button reports need not be the one it paints. ShellTest builds
 * the model in its set-up, before makeRail hands it to the rail.
 */
#include "ShellFixture.h"

#include "app/model/WindowCommands.h"
#include "app/ui/Theme.h"
#include "window/AvatarDisc.h"
#include "window/Rail.h"

#include "app/ui/UiShots.h"

#include <QEnterEvent>
#include <QSignalSpy>

namespace quillary::test {
namespace {

using Destination = AppModel::Destination;

// The name wins if trimming leaves something of it; otherwise the e-mail's first character is used
// as it stands, and with neither a middle dot. Upper-casing can lengthen the result: a leading
// sharp s becomes "SS".
TEST(RailViewTest, AvatarInitial)
{
    const struct {
        // Absent and empty are separate inputs with one outcome: no name and the name "" both fall
        // through to the e-mail's K.
        std::optional<QString> name;
        std::optional<QString> email;
        QString initial;
    } cases[] = {
        {"ada lovelace", "x@example.com", "A"},
        {"  grace  \n", std::nullopt, "G"},
        {std::nullopt, "kim@example.com", "K"},
        {"   ", "kim@example.com", "K"},
        {"", "kim@example.com", "K"},
        {QString::fromUtf8("\u00DFen"), std::nullopt, "SS"},
        {QString::fromUtf8("\u00E9mile"), std::nullopt, QString::fromUtf8("\u00C9")},
        // A whole grapheme: e with a combining acute accent stays one initial.
        {QString::fromUtf8("e\u0301mile"), std::nullopt, QString::fromUtf8("E\u0301")},
        // A character outside the basic plane is not cut in half.
        {QString::fromUtf8("\U0001F600 smile"), std::nullopt, QString::fromUtf8("\U0001F600")},
        // The e-mail is not trimmed.
        {std::nullopt, " kim@example.com", " "},
        {std::nullopt, std::nullopt, QString::fromUtf8("\u00B7")},
        {std::nullopt, "", QString::fromUtf8("\u00B7")},
        {" \t", std::nullopt, QString::fromUtf8("\u00B7")},
    };
    for (const auto &c : cases) {
        // The inputs are printed because the expected letter does not identify the row: three rows
        // expect K and three the dot.
        EXPECT_EQ(Rail::avatarInitial(c.name, c.email), c.initial)
            << c.name.value_or("<none>").toStdString() << " / " << c.email.value_or("<none>").toStdString();
    }
}

// The entries are split into parallel lists, so order and pairing are checked together: index 2
// must be Quillary, the chat page, the chat target and the chat glyph.
TEST(RailViewTest, DestinationsInOrder)
{
    QStringList labels;
    QList<Destination> destinations;
    QList<std::optional<SpotlightTarget>> targets;
    QList<Glyph> icons;
    for (const Rail::Entry &entry : Rail::nav()) {
        labels << entry.label;
        destinations << entry.destination;
        targets << entry.guideTarget;
        icons << entry.icon;
    }
    EXPECT_EQ(labels, (QStringList{"Home", "Library", "Quillary", "Map"}));
    EXPECT_EQ(destinations, (QList<Destination>{Destination::home, Destination::library, Destination::chat,
                                                Destination::map}));
    // Home has no tour target, so its nullopt is an expected value.
    EXPECT_EQ(targets, (QList<std::optional<SpotlightTarget>>{std::nullopt, SpotlightTarget::library,
                                                               SpotlightTarget::chat, SpotlightTarget::map}));
    EXPECT_EQ(icons, (QList<Glyph>{Glyph::home, Glyph::library, Glyph::chat, Glyph::map}));
}

// The brightest colour drawn inside the button's icon box.
QColor brightestGlyphPixel(RailButton *button)
{
    // The icon box is in widget units and the image in device pixels, so using one to index the
    // other relies on a device pixel ratio of 1.
    const QImage image = button->grab().toImage();
    // The lightest pixel stands for the glyph's full colour, since pixels on its edges are blends
    // with what lies behind. That holds while the glyph is lighter than its background; a box with
    // nothing lighter than black gives black.
    QColor best(0, 0, 0);
    const QRect box = button->iconView()->geometry();
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.lightness() > best.lightness()) {
                best = c;
            }
        }
    }
    return best;
}

// Each channel may differ by up to 12 steps, inclusive: 200 against 212 passes, 200 against 213
// does not. Alpha is not compared.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
           std::abs(a.blue() - b.blue()) <= 12;
}

// Puts a lone rail on the fixture's model with no Shell around it, so what moves the mark is the
// rail and the model alone.
class RailTest : public ShellTest {
protected:
    // A second call replaces the first rail. The height of 800 is the figure from which the
    // Geometry test works out the foot's position.
    Rail &makeRail()
    {
        rail = std::make_unique<Rail>(model.get());
        rail->resize(Rail::kWidth, 800);
        rail->show();
        return *rail;
    }

    // Returns the flags in entry order, so comparing the whole list also shows that no second
    // entry stayed marked. It needs makeRail first.
    QList<bool> activeFlags() const
    {
        QList<bool> flags;
        for (RailButton *button : rail->entryButtons()) {
            flags << button->isActive();
        }
        return flags;
    }

    // Lives as long as the test object, which goes after TearDown has reset the model, so the
    // rail's destructor runs without one.
    std::unique_ptr<Rail> rail;
};

TEST_F(RailTest, ClickingAnEntryNavigatesAndMarksItActive)
{
    Rail &view = makeRail();
    EXPECT_EQ(activeFlags(), (QList<bool>{true, false, false, false}));
    // The rows run in sequence on one rail, each from the page the row before left; the second
    // chat row is a repeat only because of the first.
    const struct {
        int entry;
        Destination destination;
        QList<bool> active;
    } cases[] = {
        {1, Destination::library, {false, true, false, false}},
        {2, Destination::chat, {false, false, true, false}},
        // The entry of the current page navigates again and stays active.
        {2, Destination::chat, {false, false, true, false}},
        {3, Destination::map, {false, false, false, true}},
        {0, Destination::home, {true, false, false, false}},
    };
    for (const auto &c : cases) {
        view.entryButtons()[c.entry]->click();
        EXPECT_EQ(model->navigation().destination(), c.destination);
        EXPECT_EQ(activeFlags(), c.active);
        for (RailButton *button : view.entryButtons()) {
            // No pointer enters a button here, so hovering cannot ink a glyph and the colour
            // depends on the active flag alone.
            EXPECT_EQ(button->glyphColor(), button->isActive() ? Theme::ink : Theme::muted) << button->help().toStdString();
        }
    }
    // The logo leads home too and is never shown as active; the foot's buttons never are.
    model->navigation().navigate(Destination::map);
    // Clicked from the map, so the logo really has to change the page.
    view.logoButton()->click();
    EXPECT_EQ(model->navigation().destination(), Destination::home);
    EXPECT_EQ(activeFlags(), (QList<bool>{true, false, false, false}));
    for (RailButton *button : {view.whatsNewButton(), view.feedbackButton(), view.settingsButton()}) {
        EXPECT_FALSE(button->isActive());
    }
    // A page change made elsewhere moves the mark.
    model->navigation().navigate(Destination::library);
    EXPECT_EQ(activeFlags(), (QList<bool>{false, true, false, false}));
}

TEST_F(RailTest, FootButtonsPostTheirCommandsWithoutObject)
{
    Rail &view = makeRail();
    QSignalSpy posted(&m_bus, &NotificationBus::posted);
    view.whatsNewButton()->click();
    view.feedbackButton()->click();
    view.settingsButton()->click();
    // Fatal on a mismatch, because the loop below indexes three signals.
    ASSERT_EQ(posted.size(), 3);
    const char *expected[] = {WindowCommands::kWhatsNew, WindowCommands::kFeedback, WindowCommands::kSettings};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(posted[i][0].toString(), QString::fromLatin1(expected[i]));
        // The second argument is the user info; empty means no object is named, which opens the
        // settings on their general tab.
        EXPECT_TRUE(posted[i][1].toMap().isEmpty());
    }
    EXPECT_EQ(model->navigation().destination(), Destination::home);
}

TEST_F(RailTest, TooltipsAndAccessibleNames)
{
    Rail &view = makeRail();
    QStringList tips;
    for (RailButton *button : view.entryButtons()) {
        tips << button->toolTip();
        EXPECT_EQ(button->accessibleName(), button->toolTip());
    }
    for (RailButton *button : {view.whatsNewButton(), view.feedbackButton(), view.settingsButton()}) {
        tips << button->toolTip();
        EXPECT_EQ(button->accessibleName(), button->toolTip());
    }
    EXPECT_EQ(tips, (QStringList{"Home", "Library", "Quillary", "Map", QString::fromUtf8("What\u2019s new"), "Feedback",
                                 "Settings"}));
    EXPECT_EQ(view.logoButton()->toolTip(), QStringLiteral("Quillary Home"));
    EXPECT_EQ(view.logoButton()->accessibleName(), QStringLiteral("Quillary Home"));
    // The settings button shows the disc in place of a glyph.
    EXPECT_EQ(view.settingsButton()->iconView(), view.avatar());
    EXPECT_EQ(view.avatar()->discSize(), 26);
}

TEST_F(RailTest, Geometry)
{
    Rail &view = makeRail();
    // Lets pending layout work finish before positions are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.width(), 64);
    // The logo: 44 from the top, a 64-wide cell 36 high.
    EXPECT_EQ(view.logoButton()->geometry(), QRect(0, 44, 64, 36));
    // Buttons: 64 x 50 cells, 4 apart, the foot 24 above the bottom.
    const QList<RailButton *> &entries = view.entryButtons();
    for (int i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]->size(), QSize(64, 50));
        EXPECT_EQ(entries[i]->x(), 0);
        if (i > 0) {
            EXPECT_EQ(entries[i]->y(), entries[i - 1]->y() + 54);
        }
        // Tile and icon are centred in the 64 x 50 cell: (64 - 42) / 2 = 11 and (50 - 42) / 2 = 4,
        // then (64 - 26) / 2 = 19 and (50 - 26) / 2 = 12.
        EXPECT_EQ(entries[i]->tileRect(), QRect(11, 4, 42, 42));
        EXPECT_EQ(entries[i]->iconView()->geometry(), QRect(19, 12, 26, 26));
    }
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge, 776.
    EXPECT_EQ(view.settingsButton()->geometry().bottom() + 1, 800 - 24);
    EXPECT_EQ(view.settingsButton()->y(), view.feedbackButton()->y() + 54);
    EXPECT_EQ(view.feedbackButton()->y(), view.whatsNewButton()->y() + 54);
    // The entry group sits halfway between the logo and the foot.
    const int above = entries.first()->y() - view.logoButton()->geometry().bottom() - 1;
    const int below = view.whatsNewButton()->y() - entries.last()->geometry().bottom() - 1;
    // The foot starts at 776 - 158 = 618 and the logo ends at 80. The entries take 212 of the 538
    // between, leaving 163 on each side; the 1 allows for an odd remainder at other sizes.
    EXPECT_LE(std::abs(above - below), 1);
    EXPECT_EQ(view.palette().color(QPalette::Window), Theme::canvas);
}

TEST_F(RailTest, HoverShowsTheTileAndInksTheGlyph)
{
    Rail &view = makeRail();
    RailButton *library = view.entryButtons()[1];
    RailButton *home = view.entryButtons()[0];
    EXPECT_EQ(library->glyphColor(), Theme::muted);
    // The glyphs are drawn in those colours, not the button's own text colour.
    EXPECT_TRUE(near(brightestGlyphPixel(library), Theme::muted)) << brightestGlyphPixel(library).name().toStdString();
    EXPECT_TRUE(near(brightestGlyphPixel(home), Theme::ink)) << brightestGlyphPixel(home).name().toStdString();

    for (RailButton *button : {library, home}) {
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(button, &enter);
        EXPECT_TRUE(button->isHovering());
        // The hover fades in over time, so colours are read only once it has reached its end.
        ASSERT_TRUE(waitUntil([&] { return button->hoverProgress() == 1.0; }));
        // Also on the active entry the glyph stays ink and the tile is drawn.
        EXPECT_EQ(button->glyphColor(), Theme::ink);
        EXPECT_TRUE(near(brightestGlyphPixel(button), Theme::ink));
        const QImage image = button->grab().toImage();
        saveUiShot(image.scaled(image.size() * 4), QStringLiteral("rail-hover-%1.png").arg(button->help()));
        // The point (17, 6) lies within the tile, which starts at (11, 4), but outside the icon
        // box, which starts at (19, 12), so the glyph cannot supply this pixel.
        const QColor tile = image.pixelColor(button->tileRect().topLeft() + QPoint(6, 2));
        EXPECT_GT(tile.alpha(), 0);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
        EXPECT_FALSE(button->isHovering());
        ASSERT_TRUE(waitUntil([&] { return button->hoverProgress() == 0.0; }));
    }
    EXPECT_EQ(library->glyphColor(), Theme::muted);
    // Home keeps its ink after the pointer leaves because it is the active entry.
    EXPECT_EQ(home->glyphColor(), Theme::ink);
}

TEST_F(RailTest, TheAvatarFollowsTheAccount)
{
    Rail &view = makeRail();
    EXPECT_EQ(view.avatar()->initial(), QString::fromUtf8("\u00B7"));
    signInModel();
    // Signing in returns before the account record is there, so the test waits for either field
    // that can give an initial.
    ASSERT_TRUE(waitUntil(
        [&] { return model->session().accountEmail().has_value() || model->session().accountName().has_value(); },
        8000));
    EXPECT_EQ(view.avatar()->initial(),
              Rail::avatarInitial(model->session().accountName(), model->session().accountEmail()));
    // Rules out that both sides above agree merely on the placeholder dot.
    EXPECT_NE(view.avatar()->initial(), QString::fromUtf8("\u00B7"));
    saveUiShot(view.grab().toImage(), QStringLiteral("rail.png"));
}

} // namespace
} // namespace quillary::test
