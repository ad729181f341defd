#pragma once

#include "app/model/SpotlightGuideController.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QShortcut;
class QVariantAnimation;

namespace quillary {

// The guided tour over the window's content: it dims everything, cuts a rounded hole around
// the current step's target with a ring on its edge, and puts a card beside it with the
// counter, the step's texts and Skip, Back and Next (Done on the last step). It holds no tour
// logic: it renders the controller and its buttons call it. While it shows anything the
// window underneath gets no clicks.
class SpotlightOverlay : public QWidget {
    Q_OBJECT
public:
    using RectsProvider = std::function<QHash<SpotlightTarget, QRectF>()>;

    // rects gives the places of the targets on screen in this widget's coordinates.
    SpotlightOverlay(SpotlightGuideController *guide, RectsProvider rects, QWidget *parent = nullptr);

    enum class Display { nothing, navigating, step };
    Display display() const { return m_display; }

    // Whether a sheet or a dialog of the window is open. The tour waits under one: it shows
    // nothing until it closes.
    void setCoveredCheck(std::function<bool()> covered) { m_covered = std::move(covered); }

    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }
    bool reduceMotion() const { return m_reduceMotion; }

    // Reads the controller and the targets again.
    void refresh();

    // What the current rendering shows (for the window and tests).
    std::optional<QRectF> highlight() const { return m_highlight; }
    QRectF cardGeometry() const;
    QWidget *card() const { return m_card; }
    QLabel *counterLabel() const { return m_counter; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *bodyLabel() const { return m_body; }
    QLabel *closingLabel() const { return m_closing; }
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *nextButton() const { return m_next; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void buildCard();
    void skip();
    void back();
    void placeCard(bool animate);
    void applyFrame(double progress);
    void enableShortcuts(bool on);

    QPointer<SpotlightGuideController> m_guide;
    RectsProvider m_rects;
    std::function<bool()> m_covered;
    bool m_reduceMotion = false;
    Display m_display = Display::nothing;
    int m_shownIndex = -1;

    // Where the hole and the card are drawn now, and where they move from and to.
    std::optional<QRectF> m_highlight;
    std::optional<QRectF> m_fromHighlight;
    std::optional<QRectF> m_toHighlight;
    QPointF m_cardPos;
    QPointF m_fromCard;
    QPointF m_toCard;
    QVariantAnimation *m_motion = nullptr;

    QWidget *m_card = nullptr;
    QLabel *m_counter = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QLabel *m_closing = nullptr;
    QWidget *m_closingGap = nullptr;
    QPushButton *m_skip = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_next = nullptr;
    QShortcut *m_escape = nullptr;
    QList<QShortcut *> m_defaultActions;
};

} // namespace quillary
