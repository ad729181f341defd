/*
 * Shows an answer's web sources as a block of cards and eases its height when it folds or shows a
 * different number of them. setSources compares the new state with the stored one and picks a
 * plain rebuild or a moving one. Both create the final widgets at once; the moving one then
 * animates height, chevron and fade over them. settle returns the block to rest and has to run
 * before widgets are replaced, so both paths begin with it. Fold and save clicks leave as signals,
 * while a click on a card goes to an opener that all blocks share.
 */
#include "ChatWebSourceCards.h"

#include "ChatOverlayCard.h"
#include "ChatPageLogic.h"
#include "ChatTurnViews.h"

#include "app/ui/Dateline.h"
#include "app/ui/MotionPrefs.h"
#include "app/ui/Theme.h"
#include "platform/DesktopLinks.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace quillary {

namespace {

// Folding, unfolding and showing more or fewer cards.
constexpr int webCardsEaseMs = 160;

// Returns a reference to a function-local static, so setUrlOpener can assign through it and the
// replacement then serves every block in the process.
ChatWebSourceCards::UrlOpener &webCardOpener()
{
    static ChatWebSourceCards::UrlOpener opener = [](const QUrl &url) { return DesktopLinks::open(url); };
    return opener;
}

QPushButton *webCardTextButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(Theme::textFont(12, MDFontWeight::medium));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; }"
                                         " QPushButton:hover { color: %2; }")
                              .arg(Theme::muted.name(), Theme::ink.name()));
    return button;
}

// The fold control: the counted dateline and a chevron that points to the trailing side while folded.
class WebCardsFoldButton : public QAbstractButton {
public:
    WebCardsFoldButton(int count, bool collapsed, QWidget *parent)
        : QAbstractButton(parent)
        , m_angle(restingAngle(collapsed))
    {
        setObjectName(QStringLiteral("chatWebSourcesFold"));
        setCursor(Qt::PointingHandCursor);
        setToolTip(collapsed ? QStringLiteral("Show sources") : QStringLiteral("Hide sources"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto *label = new Dateline(QStringLiteral("Sources from the web · %1").arg(count), Theme::muted, 11, this);
        // The label lies over the button, so without this it would be the one to receive the mouse
        // instead of the button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label);
        // The chevron is painted, not a child widget, so the layout has to keep its 12 points free
        // at the trailing edge.
        row->addSpacing(12);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

    static qreal restingAngle(bool collapsed) { return collapsed ? -90 : 0; }
    [[nodiscard]] qreal angle() const { return m_angle; }
    void setAngle(qreal angle)
    {
        m_angle = angle;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The last 12 points of the width, centred vertically: a button 200 wide and 20 high gives
        // a box at x 188, y 4.
        const QRectF box(width() - 12, (height() - 12) / 2.0, 12, 12);
        // Moving the origin to the box's centre and back makes the chevron turn in place; a bare
        // rotate would swing it around the widget's top left corner.
        painter.translate(box.center());
        painter.rotate(m_angle);
        painter.translate(-box.center());
        paintGlyph(painter, Glyph::chevronDown, box, Theme::muted);
    }

private:
    qreal m_angle;
};

// One web source: kind glyph, title and where it is from; a click opens it in the browser.
class WebSourceCard : public QWidget {
public:
    // block serves both as the first parent and as the object whose signals the card emits;
    // rebuild later moves the card into the body, and m_block still points to the block.
    WebSourceCard(const ChatWebSource &source, ChatWebSourceCards *block)
        : QWidget(block)
        , m_source(source)
        , m_block(block)
    {
        setObjectName(QStringLiteral("chatWebSourceCard"));
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setToolTip(source.url);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        auto *glyph = new GlyphView(chatpage::webSourceGlyph(source.displayKind()), 14, this);
        QPalette pal = glyph->palette();
        pal.setColor(QPalette::WindowText, Theme::muted);
        glyph->setPalette(pal);
        glyph->setFixedSize(14, 14);
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(glyph);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(source.title, this);
        title->setFont(Theme::displayFont(14));
        title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::ink.name()));
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A plain label asks for the full width of its text as its minimum. With 1 set here and on
        // the meta line, a long title is cut off instead of widening the whole chat.
        title->setMinimumWidth(1);
        auto *meta = new QLabel(chatpage::webSourceMetaLine(source), this);
        meta->setFont(Theme::textFont(11));
        meta->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
        meta->setAttribute(Qt::WA_TransparentForMouseEvents);
        meta->setMinimumWidth(1);
        texts->addWidget(title);
        texts->addWidget(meta);
        row->addLayout(texts, 1);
        // A source already in the library shows a mark in place of the save button, naming the
        // folder when there is one. The button and the context menu thus exist just for unsaved
        // sources.
        if (source.savedItemId) {
            auto *mark = new QLabel(QStringLiteral("✓ ") + (source.savedFolderName ? QStringLiteral("In ") + *source.savedFolderName
                                                                                   : QStringLiteral("In your library")),
                                    this);
            mark->setObjectName(QStringLiteral("chatWebSourceSaved"));
            mark->setFont(Theme::textFont(11));
            mark->setContentsMargins(0, 0, 2, 0);
            mark->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
            row->addWidget(mark);
        } else {
            auto *save = new ChatGlyphButton(Glyph::download, 15, QSize(26, 26), this);
            save->setObjectName(QStringLiteral("chatWebSourceSave"));
            save->setColors(Theme::muted, Theme::ink);
            // Alt stands for the Option key; the context menu offers the same choice.
            save->setToolTip(QStringLiteral("Save to your library (Alt to choose a folder)"));
            connect(save, &QAbstractButton::clicked, this, [this] {
                // The modifier is read when the click is handled, so Alt counts if it is down at
                // that moment.
                const bool choose = QApplication::keyboardModifiers() & Qt::AltModifier;
                Q_EMIT m_block->saveOneRequested(m_source, choose);
            });
            row->addWidget(save);
        }
    }

protected:
    // The border colour in paintEvent depends on underMouse(), so a pointer that enters or leaves
    // has to cause a repaint.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The card acts on release, and only inside its own area, so dragging off the card before
        // letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            ChatWebSourceCards::openSource(m_source);
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (m_source.savedItemId)
            return;
        QMenu menu(this);
        menu.addAction(QStringLiteral("Save to your library"), this, [this] { Q_EMIT m_block->saveOneRequested(m_source, false); });
        menu.addAction(QStringLiteral("Save to a folder…"), this, [this] { Q_EMIT m_block->saveOneRequested(m_source, true); });
        menu.exec(event->globalPos());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen 1 wide is centred on its path, so the half-point inset keeps the whole stroke
        // inside the widget: on a card 200 wide the path runs from 0.5 to 199.5 and the line
        // covers 0 to 1 and 199 to 200.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(Theme::surface);
        painter.setPen(QPen(underMouse() ? Theme::lineStrong : Theme::line, 1));
        painter.drawRoundedRect(box, 10, 10);
    }

private:
    ChatWebSource m_source;
    // Not owned. The card is a descendant of the block's widget tree, so the block is there as
    // long as the card can emit through it.
    ChatWebSourceCards *m_block;
};

} // namespace

ChatWebSourceCards::ChatWebSourceCards(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chatWebSources"));
    MotionPrefs::shared().follow(this, [this](bool reduce) { m_reduceMotion = reduce; });
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 18, 0, 0);
    // The 6 points between the header and the first card are the body's own, so that they fold
    // away with it.
    m_column->setSpacing(0);
}

// m_built makes the first call build even when its arguments equal the defaults, such as no
// sources and collapsed. That first call does not ease, as there is no earlier state to move from.
// Later, a change of the fold flag moves, while a change of sources or citations alone rebuilds in
// place. m_showAll is kept across calls.
void ChatWebSourceCards::setSources(const QList<ChatWebSource> &sources, const QSet<qint64> &cited, bool collapsed)
{
    if (m_built && sources == m_sources && cited == m_cited && collapsed == m_collapsed)
        return;
    const bool folding = m_built && collapsed != m_collapsed;
    m_sources = sources;
    m_cited = cited;
    m_collapsed = collapsed;
    if (folding)
        rebuildMoving(true);
    else
        rebuild();
}

// The body's layout also holds the button for more, so cards are told apart by object name;
// renaming it in WebSourceCard would empty this list. The order is the one on screen.
QList<QWidget *> ChatWebSourceCards::cards() const
{
    QList<QWidget *> found;
    if (!m_body)
        return found;
    QLayout *body = m_body->layout();
    for (int i = 0; i < body->count(); ++i)
        if (QWidget *widget = body->itemAt(i)->widget(); widget && widget->objectName() == QStringLiteral("chatWebSourceCard"))
            found.append(widget);
    return found;
}

qreal ChatWebSourceCards::chevronAngle() const
{
    // The cast relies on rebuild storing nothing but a WebCardsFoldButton in m_fold. Before the
    // first rebuild there is no button, and the resting angle stands in.
    return m_fold ? static_cast<WebCardsFoldButton *>(m_fold)->angle() : WebCardsFoldButton::restingAngle(m_collapsed);
}

void ChatWebSourceCards::hideEvent(QHideEvent *event)
{
    // Ends the ease at once, so that the block does not come back later with a height fixed
    // halfway and its layout disabled.
    settle();
    QWidget::hideEvent(event);
}

// Undoes everything rebuildMoving set up for the ease. It is both the slot for the animation's
// natural end and the way to cut it short, and does nothing when no ease is running.
void ChatWebSourceCards::settle()
{
    QVariantAnimation *motion = m_motion;
    if (!motion)
        return;
    // Cleared before stop(), so that a signal sent while stopping finds nothing to do: the value
    // callback sees a different motion, and a nested settle returns at the null check.
    m_motion = nullptr;
    motion->stop();
    // Deferred because settle may be running inside this animation's own finished signal.
    motion->deleteLater();
    if (m_leaving) {
        m_leaving->hide();
        m_leaving->deleteLater();
    }
    if (m_body)
        m_body->setGraphicsEffect(nullptr);
    if (m_fold)
        static_cast<WebCardsFoldButton *>(m_fold)->setAngle(WebCardsFoldButton::restingAngle(m_collapsed));
    // setFixedHeight pinned both the minimum and the maximum, so both must be released before the
    // layout can decide the height again.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    m_column->setEnabled(true);
    m_column->invalidate();
    updateGeometry();
}

// folding is true when the fold flag changed and false when only the number of cards did; the
// cards fade only in the first case, while the height eases in both.
void ChatWebSourceCards::rebuildMoving(bool folding)
{
    settle();
    if (m_reduceMotion || !isVisible()) {
        rebuild();
        return;
    }
    // Height and angle are read before rebuild, which replaces the fold button and the content
    // they come from.
    const int fromHeight = height();
    const qreal fromAngle = chevronAngle();
    // Folding: the cards that go fade as a picture while the block closes over them.
    QPixmap leaving;
    QRect leavingRect;
    // m_collapsed already holds the new state while m_body is still the old body, so this is the
    // block closing. The picture must be taken before rebuild discards that body.
    if (folding && m_collapsed && m_body) {
        leavingRect = m_body->geometry();
        leaving = pictureOfWidget(m_body);
    }
    rebuild();

    // The new rows take their final places now; the block's height then eases from where it
    // was, clipping them, with its layout held still until the end.
    const int toHeight = m_column->hasHeightForWidth() ? m_column->heightForWidth(width()) : m_column->sizeHint().height();
    m_column->setGeometry(QRect(0, 0, width(), toHeight));
    // With the layout active, each height step below would lay the rows out again and squeeze them
    // into the current height.
    m_column->setEnabled(false);
    setFixedHeight(fromHeight);
    auto *fold = static_cast<WebCardsFoldButton *>(m_fold);
    const qreal toAngle = WebCardsFoldButton::restingAngle(m_collapsed);
    // rebuild made a new button already at its final angle, so it is turned back to where the old
    // one stood.
    fold->setAngle(fromAngle);
    // Guarded pointers, because settle can delete the picture and the effect while the callback
    // still holds them.
    QPointer<ChatAfterimage> afterimage;
    if (!leaving.isNull()) {
        afterimage = new ChatAfterimage(leaving, 1.0, QStringLiteral("chatWebSourcesLeaving"), this);
        afterimage->setGeometry(leavingRect);
        afterimage->show();
        m_leaving = afterimage;
    }
    QPointer<QGraphicsOpacityEffect> arriving;
    if (folding && !m_collapsed && m_body) {
        arriving = new QGraphicsOpacityEffect(m_body);
        // Transparent from the start, so the cards do not flash at full strength before the first
        // step.
        arriving->setOpacity(0);
        m_body->setGraphicsEffect(arriving);
    }

    auto *motion = new QVariantAnimation(this);
    motion->setDuration(webCardsEaseMs);
    motion->setEasingCurve(chatEaseOut());
    motion->setStartValue(0.0);
    motion->setEndValue(1.0);
    connect(motion, &QVariantAnimation::valueChanged, this,
            [this, motion, fromHeight, toHeight, fromAngle, toAngle, afterimage, arriving](const QVariant &value) {
                if (m_motion != motion)
                    return;
                const qreal t = value.toReal();
                // t is the eased progress, not the share of time. From 200 to 60 at t = 0.25 the
                // height is 200 - 140 * 0.25 = 165; a chevron going from 0 to -90 is then at -22.5
                // and the leaving picture at opacity 0.75.
                setFixedHeight(static_cast<int>(std::lround(fromHeight + (toHeight - fromHeight) * t)));
                if (m_fold)
                    static_cast<WebCardsFoldButton *>(m_fold)->setAngle(fromAngle + (toAngle - fromAngle) * t);
                if (afterimage)
                    afterimage->setOpacity(1 - t);
                if (arriving)
                    arriving->setOpacity(t);
            });
    connect(motion, &QVariantAnimation::finished, this, &ChatWebSourceCards::settle);
    // Set before start(), since the value callback ignores a motion that is not m_motion.
    m_motion = motion;
    motion->start();
}

// False covers two cases: an address that isOpenableWebUrl turned down, where the opener is not
// called, and an opener that itself returned false.
bool ChatWebSourceCards::openSource(const ChatWebSource &source)
{
    const QUrl url(source.url);
    if (!chatpage::isOpenableWebUrl(url))
        return false;
    return webCardOpener()(url);
}

// Takes effect for blocks that already exist too. The opener must be callable: an empty
// std::function would throw at the next openable source.
void ChatWebSourceCards::setUrlOpener(UrlOpener opener)
{
    webCardOpener() = std::move(opener);
}

void ChatWebSourceCards::rebuild()
{
    // A change that arrives mid-ease (a source saved, say) ends the ease first.
    settle();
    m_built = true;
    // These plain pointers refer to widgets about to be deleted. The branches below set them again
    // only when the widget is shown, so null is how the accessors report that it is absent.
    m_more = nullptr;
    m_saveAll = nullptr;
    m_body = nullptr;
    // takeAt hands over the layout item but not its widget, so the two are freed separately.
    // Widgets are hidden now and deleted later, because a rebuild can be started by the click of a
    // button that is being removed. The header is a nested layout, so its own items are emptied
    // first.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            while (QLayoutItem *child = inner->takeAt(0)) {
                if (child->widget()) {
                    child->widget()->hide();
                    child->widget()->deleteLater();
                }
                delete child;
            }
        }
        delete item;
    }
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 2);
    header->setSpacing(10);
    auto *fold = new WebCardsFoldButton(static_cast<int>(m_sources.size()), m_collapsed, this);
    connect(fold, &QAbstractButton::clicked, this, &ChatWebSourceCards::toggleRequested);
    m_fold = fold;
    header->addWidget(fold);
    // Shown now rather than on the layout's later turn, so that the block's height counts them
    // at once (an ease starts from it).
    fold->show();
    header->addStretch(1);
    const int unsaved = chatpage::unsavedWebSources(m_sources);
    // Offered only while open and with something left to save; the label is singular for exactly
    // one unsaved source.
    if (!m_collapsed && unsaved >= 1) {
        auto *saveAll = webCardTextButton(unsaved == 1 ? QStringLiteral("Save source") : QStringLiteral("Save sources"), this);
        saveAll->setObjectName(QStringLiteral("chatWebSourcesSaveAll"));
        connect(saveAll, &QPushButton::clicked, this, &ChatWebSourceCards::saveAllRequested);
        m_saveAll = saveAll;
        header->addWidget(saveAll);
        saveAll->show();
    }
    m_column->addLayout(header);
    // Leaves m_body null, which cards() and rebuildMoving take as the folded state.
    if (m_collapsed)
        return;
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("chatWebSourcesBody"));
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 6, 0, 0);
    body->setSpacing(6);
    // Ordering comes before the cut to the shown cards, so that the cited sources are the ones
    // that stay when the list is shortened.
    const QList<ChatWebSource> ordered = chatpage::orderedWebSources(m_sources, m_cited);
    for (const ChatWebSource &source : chatpage::shownWebSources(ordered, m_showAll)) {
        auto *card = new WebSourceCard(source, this);
        // The constructor made the card a child of the block; as a child of the body it is
        // pictured, faded and deleted together with it.
        card->setParent(m_body);
        body->addWidget(card);
    }
    // Counted on the full list, so the button stays when all cards are shown and can offer fewer.
    // If kWebCardsFolded is 8, 11 sources read "Show 3 more".
    if (ordered.size() > chatpage::kWebCardsFolded) {
        auto *more = webCardTextButton(m_showAll ? QStringLiteral("Show fewer")
                                                 : QStringLiteral("Show %1 more").arg(ordered.size() - chatpage::kWebCardsFolded),
                                       m_body);
        more->setObjectName(QStringLiteral("chatWebSourcesMore"));
        more->setContentsMargins(0, 2, 0, 0);
        m_more = more;
        connect(more, &QPushButton::clicked, this, [this] {
            m_showAll = !m_showAll;
            // This replaces the very button whose click is being handled, which works because
            // rebuild defers the deletion.
            rebuildMoving(false);
        });
        body->addWidget(more, 0, Qt::AlignLeft);
    }
    m_column->addWidget(m_body);
    // A hidden widget counts as empty in a layout, so without this rebuildMoving would measure a
    // target height that leaves out the cards.
    m_body->show();
}

} // namespace quillary
