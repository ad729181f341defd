#pragma once

#include <QLabel>
#include <QMargins>

namespace quillary {

// The bubble of a question the user sent (the chat page, the item chat, the agent): plain text
// on the bubble's fill, as wide as its longest line wants, wrapping only inside the row's offer.
// Once a style sheet gives a label a frame, its default indent is measured as a full "x" but
// drawn as half of one: the height asked for would belong to narrower text than the text drawn,
// which would then sit centred in a bubble too tall for it. No indent: the padding is the inset.
// Main thread only.
class ChatBubbleLabel : public QLabel {
public:
    explicit ChatBubbleLabel(QMargins padding, QWidget *parent = nullptr);

    [[nodiscard]] QMargins padding() const { return m_padding; }
    // The longest line, with the overhang of its last glyph, rounded up, plus the padding.
    [[nodiscard]] QSize sizeHint() const override;

private:
    QMargins m_padding;
};

} // namespace quillary
