#include "app/ui/AppStyle.h"
#include "app/ui/FocusRing.h"
#include "app/ui/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

namespace quillary {
namespace {

QStyleOptionSlider optionOf(QScrollBar &bar)
{
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.pageStep = bar.pageStep();
    option.singleStep = bar.singleStep();
    option.upsideDown = bar.invertedAppearance();
    return option;
}

// Every scroll bar is the same thin bar: no arrow buttons, the slider runs the whole length,
// and a click in the track pages towards it.
TEST(AppStyleTest, ScrollBarsAreThinWithoutArrowButtons)
{
    AppStyle style;
    for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
        SCOPED_TRACE(orientation == Qt::Vertical ? "vertical" : "horizontal");
        QScrollBar bar(orientation);
        bar.setStyle(&style);
        bar.setRange(0, 900);
        bar.setPageStep(100);
        bar.resize(orientation == Qt::Vertical ? QSize(bar.sizeHint().width(), 400) : QSize(400, bar.sizeHint().height()));
        EXPECT_EQ(orientation == Qt::Vertical ? bar.sizeHint().width() : bar.sizeHint().height(), AppStyle::kScrollBarExtent);

        QStyleOptionSlider option = optionOf(bar);
        for (const QStyle::SubControl button : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
            EXPECT_TRUE(style.subControlRect(QStyle::CC_ScrollBar, &option, button, &bar).isEmpty());
        }
        const QRect slider = style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
        EXPECT_EQ(orientation == Qt::Vertical ? slider.top() : slider.left(), 0);
        EXPECT_EQ(orientation == Qt::Vertical ? slider.height() : slider.width(), 40);

        bar.setValue(900);
        option = optionOf(bar);
        const QRect end = style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
        EXPECT_EQ(orientation == Qt::Vertical ? end.bottom() : end.right(), 399);

        // A click in the track before the slider pages back.
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(bar.value(), 800);

        // Drawn in the window's own colours whatever palette the pane carries.
        QPalette light;
        light.setColor(QPalette::Window, Qt::white);
        light.setColor(QPalette::Button, Qt::white);
        bar.setPalette(light);
        const QImage shot = bar.grab().toImage();
        EXPECT_EQ(shot.pixelColor(1, 1).rgb(), Theme::canvas.rgb());
    }
}

class FocusRingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        auto *row = new QHBoxLayout(window.get());
        first = new QPushButton(QStringLiteral("First"), window.get());
        second = new QPushButton(QStringLiteral("Second"), window.get());
        text = new QTextEdit(window.get());
        row->addWidget(first);
        row->addWidget(second);
        row->addWidget(text);
        ring = std::make_unique<FocusRing>();
        qApp->installEventFilter(ring.get());
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override { qApp->removeEventFilter(ring.get()); }

    std::unique_ptr<QWidget> window;
    QPushButton *first = nullptr;
    QPushButton *second = nullptr;
    QTextEdit *text = nullptr;
    std::unique_ptr<FocusRing> ring;
};

// Focus moved by the keyboard shows a ring over the control that has it; a click hides it, and
// the text editor shows its caret instead.
TEST_F(FocusRingTest, KeyboardFocusShowsTheRingAndAClickHidesIt)
{
    // The window gave its first control focus when it opened: start from the editor.
    text->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }));
    EXPECT_EQ(ring->target(), nullptr);
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ring->target() == first; }));
    ASSERT_NE(ring->ringWidget(), nullptr);
    EXPECT_EQ(ring->ringWidget()->parentWidget(), first);
    EXPECT_EQ(ring->ringWidget()->geometry(), first->rect());
    EXPECT_TRUE(ring->ringWidget()->isVisible());

    // It follows focus and the control's size.
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ring->target() == second; }));
    second->setFixedWidth(second->width() + 30);
    QApplication::processEvents();
    EXPECT_EQ(ring->ringWidget()->geometry(), second->rect());
    const QImage shot = second->grab().toImage();
    EXPECT_EQ(shot.pixelColor(second->width() / 2, 1).rgb(), Theme::accentBright.rgb());

    QTest::keyClick(second, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }));
    EXPECT_EQ(ring->target(), nullptr);

    first->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }));
    EXPECT_EQ(ring->target(), nullptr);
    // Focus given by the program after a click keeps it hidden; after the keyboard it shows.
    second->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(ring->target(), nullptr);
    first->setFocus(Qt::BacktabFocusReason);
    second->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ring->target() == second; }));

    // A control that went away takes the ring with it.
    delete second;
    second = nullptr;
    QApplication::processEvents();
    EXPECT_EQ(ring->target(), nullptr);
}

// A press of the pointer ends keyboard use: focus the program moves afterwards (a page built
// anew, a control that takes no focus from the click) shows no ring.
TEST_F(FocusRingTest, APointerPressEndsTheKeyboardsRing)
{
    auto *plain = new QPushButton(QStringLiteral("No focus"), window.get());
    plain->setFocusPolicy(Qt::NoFocus);
    window->layout()->addWidget(plain);
    plain->show();
    text->setFocus(Qt::MouseFocusReason);
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ring->target() == first; }));
    QTest::mouseClick(plain, Qt::LeftButton);
    EXPECT_EQ(ring->target(), nullptr);
    second->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(ring->target(), nullptr);
    // Qt moves focus on "by Tab" when the control that has it is hidden: after a click that is
    // no keyboard use either.
    second->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }));
    first->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(ring->target(), nullptr);
    // A real Tab brings the ring back.
    second->show();
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ring->target() == second; }));
}

// Pills and icon buttons get round ends; a text that fills a near-square button (a link) is not
// cut by a circle: the ring keeps its corners square enough to pass outside the text.
TEST_F(FocusRingTest, TheRingKeepsClearOfAButtonsText)
{
    const struct {
        QString text;
        QSize size;
        bool roundEnds;
    } cases[] = {
        {QStringLiteral("Continue"), QSize(300, 48), true},
        {QString(), QSize(32, 32), true},
        {QStringLiteral("Sign in"), QSize(44, 44), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        first->setText(c.text);
        first->setFixedSize(c.size);
        text->setFocus(Qt::MouseFocusReason);
        first->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ring->target() == first; }));
        QApplication::processEvents();
        const QImage shot = ring->ringWidget()->grab().toImage();
        // Where a round end would have left the corner, a small-cornered ring passes.
        const QColor nearCorner = shot.pixelColor(c.size.width() / 6, 1);
        EXPECT_EQ(nearCorner.alpha() > 0 && nearCorner.rgb() == Theme::accentBright.rgb(), !c.roundEnds || c.size.width() > 100);
    }
}

} // namespace
} // namespace quillary
