/*
 * Checks the widgets and helpers that the sign-up screens share, by showing real widgets and
 * reading back their pixels, geometry, visibility and text. The tests share no state; the one
 * application-wide change, the focus ring's event filter, is taken off again at the end of the
 * test that installs it. Expected colours, widths and percentages stand as literals in tables, so
 * a change to a breakpoint or a rounding rule fails here until the table is changed with it.
 */
#include "account/SignupKit.h"

#include "app/ui/FocusRing.h"
#include "app/ui/UiShots.h"
#include "support/TestSupport.h"

#include <QApplication>

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

// A text button focused by the keyboard: the ring drawn inside its edge paints over none of its
// text ("← Back"'s arrow included).
TEST(SignupKit, TheFocusRingLeavesATextButtonsTextClear)
{
    FocusRing ring;
    // As a filter on the application object the ring sees the events of other widgets too, so it
    // has to be in place before the button takes focus.
    qApp->installEventFilter(&ring);
    for (const QString &title : {QStringLiteral("\u2190 Back"), QStringLiteral("Maybe later"), QStringLiteral("Sign in")}) {
        SCOPED_TRACE(title.toStdString());
        QWidget window;
        window.setStyleSheet(QStringLiteral("background: %1;").arg(SignupColors::background().name()));
        // A second focusable widget, so that focus can rest away from the button while the plain
        // picture is taken.
        auto *before = new QWidget(&window);
        before->setFocusPolicy(Qt::StrongFocus);
        auto *button = new SignupTextButton(title, SignupColors::muted(), 13, &window);
        // At exactly its size hint the button gets no extra room that could hide an overlap
        // between ring and text.
        button->setGeometry(QRect(QPoint(20, 20), button->sizeHint()));
        window.resize(300, 100);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        before->setFocus(Qt::MouseFocusReason);
        const QImage plain = button->grab().toImage();
        // Where the text is inked.
        QRect ink;
        // Pixel (0, 0) stands for the background, and the box around the pixels that differ from
        // it is the text's box. Uniting with a null rectangle gives the other operand, so the
        // first inked pixel starts the box.
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                if (plain.pixel(x, y) != plain.pixel(0, 0))
                    ink |= QRect(x, y, 1, 1);
        // A blank button would give a crossed count of 0 and pass with nothing tested.
        ASSERT_FALSE(ink.isEmpty());
        button->setFocus(Qt::TabFocusReason);
        // Without this wait the second picture could be taken before the ring is up, and would
        // then match the plain one whatever the ring covers.
        ASSERT_TRUE(waitUntil([&] { return ring.target() == button && ring.ringWidget() && ring.ringWidget()->isVisible(); }));
        const QImage ringed = button->grab().toImage();
        // Counts pixels that are text in the plain picture and changed in the ringed one. A ring
        // pixel that falls in a gap between letters is not counted, because the plain picture
        // shows background there.
        int crossed = 0;
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int x = ink.left(); x <= ink.right(); ++x)
                crossed += plain.pixel(x, y) != plain.pixel(0, 0) && ringed.pixel(x, y) != plain.pixel(x, y);
        EXPECT_EQ(crossed, 0) << "text box " << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
        saveUiShot(ringed, QStringLiteral("signup-text-button-ring.png"));
    }
    qApp->removeEventFilter(&ring);
}

TEST(SignupKit, PaletteIsOpaqueSrgb)
{
    struct Case {
        const QColor &colour;
        int r, g, b;
    };
    const Case cases[] = {
        {SignupColors::background(), 16, 16, 14}, {SignupColors::ink(), 255, 248, 227},
        {SignupColors::muted(), 170, 166, 154},   {SignupColors::accent(), 165, 182, 156},
        {SignupColors::fieldFill(), 25, 27, 24},  {SignupColors::panel(), 41, 49, 39},
        {SignupColors::line(), 50, 54, 48},
    };
    for (const Case &c : cases) {
        // QColor's equality compares the colour spec as well as the components, so a colour of the
        // same look held as HSV would fail.
        EXPECT_EQ(c.colour, QColor(c.r, c.g, c.b)) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(c.colour.alpha(), 255);
    }
    // Made once and shared.
    EXPECT_EQ(&SignupColors::ink(), &SignupColors::ink());
}

TEST(SignupKit, ShellShowsItsFrameBelowTheEndAndTheStoryOnlyWhenWide)
{
    struct Case {
        double progress;
        int width;
        bool framed;
        bool story;
        const char *value;
    };
    // The frame needs a progress below 1, which 1.0, 1.5 and NaN all fail, though NaN still reads
    // as "0 percent". The story needs a width above 900: it is hidden at 900 and shown at 901. The
    // text cuts off fractions, so 0.375 gives 37 and 0.999 gives 99, and it is not capped, so 1.5
    // gives 150.
    const Case cases[] = {
        {0.0, 900, true, false, "0 percent"},
        {0.375, 901, true, true, "37 percent"},
        {0.999, 1400, true, true, "99 percent"},
        {1.0, 1000, false, true, "100 percent"},
        {std::nan(""), 800, false, false, "0 percent"},
        {1.5, 1000, false, true, "150 percent"},
    };
    for (const Case &c : cases) {
        auto *page = new SignupPage();
        page->addWidget(signupHeadline(QStringLiteral("Tell us about you")));
        SignupShell shell(c.progress, [] {}, page);
        shell.resize(c.width, 700);
        shell.show();
        // Lets the pending show and layout events run before visibility and widths are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(shell.brandBar()->isVisible(), c.framed) << c.progress;
        EXPECT_EQ(shell.progressLine()->isVisible(), c.framed) << c.progress;
        EXPECT_EQ(shell.signInLink()->isVisible(), c.framed) << c.progress;
        EXPECT_EQ(shell.story()->isVisible(), c.story) << c.width;
        // The story stays within 520 however wide the shell is; the row at 1400 tests this limit
        // hardest.
        EXPECT_LE(shell.story()->findChild<SignupStory *>()->width(), 520);
        EXPECT_EQ(SignupShell::progressValueText(c.progress), QString::fromLatin1(c.value));
        if (c.width == 1400) {
            saveUiShot(shell.grab().toImage(), QStringLiteral("signup-shell-wide.png"));
        }
    }

    // A very wide window: the column stops at 1280 and stays centred.
    auto *page = new SignupPage();
    SignupShell wide(0.5, [] {}, page);
    wide.resize(2000, 700);
    wide.show();
    QCoreApplication::processEvents();
    // The brand bar's parent is the centred column, so its geometry is measured within the 2000
    // wide shell.
    const QRect column = wide.brandBar()->parentWidget()->geometry();
    EXPECT_EQ(column.width(), SignupShell::kMaxWidth);
    // With a column of 1280 the left edge falls at (2000 - 1280) / 2 = 360.
    EXPECT_EQ(column.left(), (2000 - SignupShell::kMaxWidth) / 2);

    int signIns = 0;
    SignupShell linked(0.2, [&] { ++signIns; }, new QWidget());
    // click() triggers the link directly, so this shell need not be shown.
    linked.signInLink()->click();
    EXPECT_EQ(signIns, 1);
}

TEST(SignupKit, FieldsKeepNoWhitespaceAndHeadlinesWrap)
{
    // The no-break space U+00A0 goes as well, along with the tab and the line ends inside and
    // around the text.
    EXPECT_EQ(strippingWhitespace(QStringLiteral(" \ta b\nc\u00a0d \r\n")), QStringLiteral("abcd"));
    EXPECT_EQ(strippingWhitespace(QStringLiteral("   ")), QString());

    SignupField field;
    field.setStripsWhitespace(true);
    field.show();
    QTest::keyClicks(&field, QStringLiteral("a b"));
    EXPECT_EQ(field.text(), QStringLiteral("ab"));
    // A field left at its defaults keeps the space, so stripping has to be asked for.
    SignupField free;
    QTest::keyClicks(&free, QStringLiteral("a b"));
    EXPECT_EQ(free.text(), QStringLiteral("a b"));

    // A headline too long for its column wraps onto more lines and keeps its whole height.
    QLabel *headline = signupHeadline(QStringLiteral("A headline long enough to need more than one line here"));
    headline->setFixedWidth(300);
    // More than two line heights at a width of 300 rules out a label that reports the height of a
    // single line.
    EXPECT_GT(headline->heightForWidth(300), 2 * headline->fontMetrics().height());
    // The headline was given no parent or layout, so the test has to delete it itself.
    delete headline;

    SignupPrimary primary(QStringLiteral("Continue"));
    EXPECT_GE(primary.sizeHint().height(), 58);
    EXPECT_EQ(primary.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

} // namespace
} // namespace quillary::test
