#pragma once

// Checks shared by the question bubbles (the chat page, the item chat, the agent): a bubble is
// its text's height at the width the text really gets plus its padding, with the text starting
// at the padding, never centred in extra room.

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QMargins>
#include <QPair>
#include <QStringList>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace quillary::test {

// Questions of every shape: one word, one line (some ending in a glyph whose tail reaches past
// its advance), a paragraph that wraps at any width, and sixty lines that each wrap at narrow
// widths.
inline QList<QPair<const char *, QString>> questionShapes()
{
    QStringList sixty;
    for (int i = 0; i < 60; ++i)
        sixty << QStringLiteral("Line %1 of a long question that goes on so that it wraps in a narrow bubble?").arg(i);
    return {
        {"short", QStringLiteral("Why?")},
        // Lines whose last glyph reaches past its advance.
        {"short with a tail", QStringLiteral("Sleep and memory")},
        {"one line with a tail", QStringLiteral("Question that fails early")},
        {"long unwrapped", QStringLiteral("What did I write about the garden last spring?")},
        {"long wrapped", QStringLiteral("Tell me everything my notes say about the garden, ").repeated(12)},
        {"sixty lines", sixty.join(QLatin1Char('\n'))},
    };
}

// `offer` is the widest the row lets the bubble be; the bubble ends at `rightEdge` in its
// parent. The bubble's text is light ink on a dark fill.
inline void expectBubbleFitsItsText(QLabel *bubble, int offer, int rightEdge, QMargins padding)
{
    ASSERT_NE(bubble, nullptr);
    const int across = padding.left() + padding.right();
    const int down = padding.top() + padding.bottom();
    const int textWidth = bubble->width() - across;
    QTextDocument text;
    text.setDocumentMargin(0);
    text.setDefaultFont(bubble->font());
    text.setPlainText(bubble->text());
    text.setTextWidth(textWidth);
    const int textHeight = static_cast<int>(std::ceil(text.size().height()));
    EXPECT_EQ(bubble->height(), textHeight + down) << "width " << bubble->width();
    EXPECT_LE(bubble->width(), offer);
    EXPECT_EQ(bubble->geometry().right() + 1, rightEdge);
    // As wide as its widest line wants: no line wraps that would fit in the offer.
    QTextDocument open;
    open.setDocumentMargin(0);
    open.setDefaultFont(bubble->font());
    open.setPlainText(bubble->text());
    if (std::ceil(open.idealWidth()) + across <= offer)
        EXPECT_EQ(text.size().height(), open.size().height()) << "wrapped in a bubble " << bubble->width();
    else
        EXPECT_EQ(bubble->width(), offer);

    const QImage picture = bubble->grab().toImage();
    int firstInk = -1;
    int lastInk = -1;
    int leftInk = INT_MAX;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // The ink is a warm white; what shows past the rounded corners is a neutral grey.
            const QColor pixel = picture.pixelColor(x, y);
            if (pixel.red() > 150 && pixel.blue() > 150 && pixel.red() >= pixel.blue() + 10) {
                if (firstInk < 0)
                    firstInk = y;
                lastInk = y;
                leftInk = std::min(leftInk, x);
            }
        }
    }
    const int line = QFontMetrics(bubble->font()).lineSpacing();
    EXPECT_GE(firstInk, padding.top());
    EXPECT_LT(firstInk, padding.top() + line / 2);
    EXPECT_LT(lastInk, bubble->height() - padding.bottom());
    EXPECT_GE(lastInk, bubble->height() - padding.bottom() - line / 2);
    // The first letter of each line is "L", "T" or "W": near the left padding either way.
    if (bubble->text().size() > 4) {
        EXPECT_LE(leftInk, padding.left() + 3);
    }
}

} // namespace quillary::test
