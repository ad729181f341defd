/*
 * Drives a labelled toggle switch with mouse and key events and checks the geometry it reports and
 * the pixels it paints. The tests work on a ShownSwitch, which sizes and shows the widget on a
 * canvas background, so trackRect() and knobRect() serve both as click targets and as pixel
 * positions in a grab. State changes by two routes that are kept apart: a click may slide the
 * knob, while setChecked() places it at once. The last test also paints a sample sheet for
 * saveUiShot().
 */
#include "app/ui/QuillarySwitch.h"
#include "app/ui/Theme.h"

#include "support/TestSupport.h"
#include "UiShots.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace quillary {
namespace {

// A switch on the canvas colour, shown, so grabs and clicks behave as in a window.
struct ShownSwitch {
    explicit ShownSwitch(QuillarySwitch::Size size, const QString &label = QStringLiteral("Open at login"))
        : widget(label, size)
    {
        QPalette colours = widget.palette();
        // Buttons fill their background from the Button role.
        colours.setColor(QPalette::Button, Theme::canvas);
        widget.setPalette(colours);
        // The pixel tests expect Theme::canvas wherever the switch paints nothing, and blend
        // against it at half opacity, so the background must be filled.
        widget.setAutoFillBackground(true);
        // GeometryBySize compares the track's right edge with the widget's width, so the widget
        // takes exactly its hinted size.
        widget.resize(widget.sizeHint());
        widget.show();
    }
    QuillarySwitch widget;
};

TEST(QuillarySwitchTest, GeometryBySize)
{
    struct Case {
        QuillarySwitch::Size size;
        QSizeF track;
        qreal knob;
        int minimumHeight;
        QString labelFamily;
        int labelPixels;
    };
    const std::vector<Case> cases = {
        {QuillarySwitch::Size::regular, QSizeF(34, 20), 14, 36, Theme::displayFont(13).family(), 13},
        {QuillarySwitch::Size::compact, QSizeF(24, 14), 8, 22, QStringLiteral("Inter"), 12},
    };
    for (const Case &c : cases) {
        ShownSwitch shown(c.size);
        QuillarySwitch &widget = shown.widget;
        EXPECT_EQ(widget.trackRect().size(), c.track);
        EXPECT_GE(widget.height(), c.minimumHeight);
        EXPECT_EQ(widget.font().family(), c.labelFamily);
        EXPECT_EQ(widget.font().pixelSize(), c.labelPixels);
        for (const bool on : {false, true}) {
            // setChecked() moves the knob without a slide, so knobRect() can be read right away.
            widget.setChecked(on);
            // These are QRectF values, whose right() and bottom() are true edges, so they need no
            // correction by one as QRect would.
            const QRectF track = widget.trackRect();
            const QRectF knob = widget.knobRect();
            EXPECT_EQ(knob.size(), QSizeF(c.knob, c.knob));
            // The margin follows from the sizes: (20 - 14) / 2 = 3 for regular and (14 - 8) / 2 =
            // 3 for compact.
            EXPECT_DOUBLE_EQ(knob.top() - track.top(), 3);
            EXPECT_DOUBLE_EQ(track.bottom() - knob.bottom(), 3);
            if (on) {
                // When on, the regular knob starts 34 - 3 - 14 = 17 pixels from the track's left
                // edge, a travel of 14 from its off position at 3.
                EXPECT_DOUBLE_EQ(track.right() - knob.right(), 3);
            } else {
                EXPECT_DOUBLE_EQ(knob.left() - track.left(), 3);
            }
        }
        // The row is exactly label, gap and track wide; the track ends at the right edge.
        EXPECT_EQ(widget.trackRect().right(), widget.width());
        const qreal gap = c.size == QuillarySwitch::Size::regular ? 8 : 6;
        // The text width is rounded up so that a whole-pixel hint never cuts the label. Gap and
        // track add 8 + 34 = 42 for regular and 6 + 24 = 30 for compact.
        EXPECT_EQ(widget.sizeHint().width(),
                  static_cast<int>(std::ceil(QFontMetricsF(widget.font()).horizontalAdvance(widget.text())))
                      + static_cast<int>(gap + c.track.width()));
    }
}

TEST(QuillarySwitchTest, ClickOnLabelOrTrackAndSpaceToggle)
{
    ShownSwitch shown(QuillarySwitch::Size::regular);
    QuillarySwitch &widget = shown.widget;
    // Without slides, no animation from one click is still running at the next.
    widget.setReduceMotion(true);
    QSignalSpy toggled(&widget, &QAbstractButton::toggled);

    // The track ends at the right edge, so x = 3 lies in the label.
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(3, widget.height() / 2));
    EXPECT_TRUE(widget.isChecked());
    QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.trackRect().center().toPoint());
    EXPECT_FALSE(widget.isChecked());
    // Above the label text but inside the row's minimum height still counts.
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(widget.width() / 2, 1));
    EXPECT_TRUE(widget.isChecked());

    widget.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&widget, Qt::Key_Space);
    EXPECT_FALSE(widget.isChecked());
    // Fatal, because at(3) below needs four entries. Starting from off, the toggles report on,
    // off, on, off.
    ASSERT_EQ(toggled.size(), 4);
    EXPECT_EQ(toggled.at(0).at(0).toBool(), true);
    EXPECT_EQ(toggled.at(3).at(0).toBool(), false);
}

TEST(QuillarySwitchTest, DisabledSwitchIgnoresClicksAndDrawsAtHalfOpacity)
{
    ShownSwitch shown(QuillarySwitch::Size::compact);
    QuillarySwitch &widget = shown.widget;
    widget.setChecked(true);
    // Taken before disabling, as the full-strength reference. Widget coordinates are used as image
    // pixels, which match at a device pixel ratio of 1.
    const QImage enabledImage = widget.grab().toImage();
    widget.setEnabled(false);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.trackRect().center().toPoint());
    EXPECT_TRUE(widget.isChecked());
    const QImage disabledImage = widget.grab().toImage();
    // The on track is ink; at half opacity over the canvas it is halfway between.
    const QPoint inTrack(static_cast<int>(widget.trackRect().left()) + 3, static_cast<int>(widget.trackRect().center().y()));
    // Three pixels in from the left is bare track: the compact knob, when on, starts at 24 - 3 - 8
    // = 13.
    EXPECT_EQ(QColor(enabledImage.pixel(inTrack)), Theme::ink);
    const QColor half(disabledImage.pixel(inTrack));
    // For red this is (255 + 16) / 2 = 135 after integer division; the tolerance of 2 absorbs
    // rounding in the blend.
    EXPECT_NEAR(half.red(), (Theme::ink.red() + Theme::canvas.red()) / 2, 2);
    EXPECT_NEAR(half.blue(), (Theme::ink.blue() + Theme::canvas.blue()) / 2, 2);
}

TEST(QuillarySwitchTest, ToggleSlidesUnlessMotionIsReducedAndOwnerChangesJump)
{
    ShownSwitch shown(QuillarySwitch::Size::regular);
    QuillarySwitch &widget = shown.widget;

    QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.trackRect().center().toPoint());
    EXPECT_TRUE(widget.isChecked());
    // The checked state changes at once while the knob lags behind. Position 0.0 is the off end
    // and 1.0 the on end.
    EXPECT_TRUE(widget.isAnimating());
    EXPECT_LT(widget.knobPosition(), 1.0);
    EXPECT_TRUE(test::waitUntil([&] { return !widget.isAnimating(); }, 2000));
    // An exact comparison: the slide must finish on the end value, not just near it.
    EXPECT_EQ(widget.knobPosition(), 1.0);

    // Motion is still allowed here, so the jump comes from using setChecked() and not from the
    // setting.
    widget.setChecked(false);
    EXPECT_FALSE(widget.isAnimating());
    EXPECT_EQ(widget.knobPosition(), 0.0);

    widget.setReduceMotion(true);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.trackRect().center().toPoint());
    EXPECT_FALSE(widget.isAnimating());
    EXPECT_EQ(widget.knobPosition(), 1.0);
}

TEST(QuillarySwitchTest, ColoursByState)
{
    ShownSwitch shown(QuillarySwitch::Size::regular);
    QuillarySwitch &widget = shown.widget;
    // Read once and used for both images, which relies on the track staying in place while the
    // knob moves.
    const QRectF track = widget.trackRect();
    const int midY = static_cast<int>(track.center().y());

    const QImage off = widget.grab().toImage();
    EXPECT_EQ(QColor(off.pixel(widget.knobRect().center().toPoint())), Theme::muted);
    // The off track is empty: its inside shows the canvas, its 1-pixel edge is faint.
    EXPECT_EQ(QColor(off.pixel(static_cast<int>(track.right()) - 6, midY)), Theme::canvas);
    EXPECT_EQ(QColor(off.pixel(static_cast<int>(track.center().x()), static_cast<int>(track.top()))), Theme::faint);

    widget.setChecked(true);
    const QImage on = widget.grab().toImage();
    EXPECT_EQ(QColor(on.pixel(widget.knobRect().center().toPoint())), Theme::canvas);
    EXPECT_GT(widget.knobRect().center().x(), track.center().x());
    // Six pixels in is clear of the knob, which starts at 17 when on.
    EXPECT_EQ(QColor(on.pixel(static_cast<int>(track.left()) + 6, midY)), Theme::ink);

    // For a person to look at: both sizes, off and on.
    QImage sheet(260, 120, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it is filled before anything is drawn.
    sheet.fill(Theme::canvas);
    QPainter painter(&sheet);
    int y = 4;
    for (const auto size : {QuillarySwitch::Size::regular, QuillarySwitch::Size::compact}) {
        for (const bool state : {false, true}) {
            ShownSwitch sample(size, state ? QStringLiteral("Switch on") : QStringLiteral("Switch off"));
            sample.widget.setChecked(state);
            painter.drawPixmap(4, y, sample.widget.grab());
            // Rows overlap by 6 pixels. At the minimum heights of 36 and 22 they start at 4, 34,
            // 64 and 80, and the last ends at 102, inside the sheet's 120.
            y += sample.widget.height() - 6;
        }
    }
    painter.end();
    test::saveUiShot(sheet.scaled(sheet.size() * 2), QStringLiteral("switch.png"));
}

} // namespace
} // namespace quillary
