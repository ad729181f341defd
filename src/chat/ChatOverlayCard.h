#pragma once

#include <QEasingCurve>
#include <QPixmap>
#include <QWidget>

class QPropertyAnimation;

namespace quillary {

// The chat page's floating cards (the conversations switcher, the scope panel, the save sheets)
// share one face: a canvas-coloured rounded card with a strong outline and a soft shadow.
void giveOverlayCardShadow(QWidget *card);
void paintOverlayCard(QWidget *card);

// The chat views' ease-out curve: quick at first, settling gently.
QEasingCurve chatEaseOut();
// Brings a shown card in with a fade of `ms` milliseconds on that curve, or leaves it fully
// there at once when motion is reduced. The shadow gives way to the fade while it runs and
// comes back after. Returns the running fade, or null.
QPropertyAnimation *fadeInOverlayCard(QWidget *card, int ms, bool reduceMotion);
// Takes a card away with a fade of `ms` milliseconds on that curve. The card itself is the
// caller's to delete at once: what fades is a picture of it over `host`, which takes no clicks
// and deletes itself at the end, so that nothing done during the fade reaches the old card.
// Returns that picture, or null when motion is reduced (the card is simply gone).
QWidget *fadeOutOverlayCard(QWidget *card, QWidget *host, int ms, bool reduceMotion);
// A picture of a widget and its children on a transparent ground (rounded corners and gaps stay
// see-through, which a plain grab fills with the window colour).
QPixmap pictureOfWidget(QWidget *widget);

// A still picture of something on its way out, drawn at a given opacity; it takes no clicks
// or focus, so nothing done while it fades reaches what it shows.
class ChatAfterimage : public QWidget {
public:
    ChatAfterimage(QPixmap picture, qreal opacity, const QString &name, QWidget *parent);
    void setOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
    qreal m_opacity;
};

} // namespace quillary
