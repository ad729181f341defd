/*
 * Shows the find controls and keeps them in step with a FindController, which holds the query and
 * the matches. Typing, the arrows, Done and the keys only call the controller; its change signals
 * come back to refresh, which rewrites the field, the status and the arrows from its state. The
 * bar takes the keyboard each time it is shown, and again when the focus notice is posted on the
 * bus. The controller is held by reference and must outlive the bar.
 */
#include "window/FindBar.h"

#include "app/model/FindController.h"
#include "app/model/WindowCommands.h"
#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"
#include "platform/NotificationBus.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace quillary {

namespace {

class FindBarGlyph : public QWidget {
public:
    explicit FindBarGlyph(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(13, 13);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::muted, glyphStrokeWidth(Glyph::search, 13), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(glyphPath(Glyph::search, 13));
    }
};

QPushButton *findBarButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Clicking an arrow or Done leaves the keyboard where it is, so someone stepping with the
    // mouse can go on typing in the field.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

FindBar::FindBar(FindController &find, NotificationBus &bus, QWidget *parent)
    : QWidget(parent)
    , m_find(find)
{
    setObjectName(QStringLiteral("findBar"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);

    layout->addWidget(new FindBarGlyph(this));

    m_field = new QLineEdit(this);
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("Find in page"));
    m_field->setFont(Theme::displayFont(13));
    m_field->setFixedWidth(220);
    QPalette fieldPalette = m_field->palette();
    fieldPalette.setColor(QPalette::Text, Theme::ink);
    fieldPalette.setColor(QPalette::PlaceholderText, Theme::muted);
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(fieldPalette);
    // The field sees its keys before the bar does, so Shift+Return and Escape have to be caught on
    // the field itself.
    m_field->installEventFilter(this);
    layout->addWidget(m_field);

    m_status = new QLabel(this);
    m_status->setFont(Theme::displayFont(12));
    m_status->setMinimumWidth(64);
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_status);

    auto *arrows = new QHBoxLayout;
    arrows->setSpacing(2);
    m_previous = findBarButton(QStringLiteral("\u2039"), this);
    m_previous->setToolTip(QStringLiteral("Previous (⇧⏎)"));
    m_next = findBarButton(QStringLiteral("\u203A"), this);
    m_next->setToolTip(QStringLiteral("Next (⏎)"));
    for (QPushButton *arrow : {m_previous, m_next}) {
        QFont font = arrow->font();
        font.setPixelSize(18);
        arrow->setFont(font);
        arrow->setFixedSize(22, 22);
        arrows->addWidget(arrow);
    }
    layout->addLayout(arrows);

    auto *done = findBarButton(QStringLiteral("Done"), this);
    done->setFont(Theme::displayFont(12, MDFontWeight::medium));
    // A plain button is as wide as its label; the style's minimum button width would push it
    // away from the arrows.
    done->setFixedWidth(done->fontMetrics().horizontalAdvance(done->text()) + 8);
    QPalette donePalette = done->palette();
    donePalette.setColor(QPalette::ButtonText, Theme::ink);
    done->setPalette(donePalette);
    layout->addWidget(done);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, qRound(0.35 * 255)));
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 6);
    setGraphicsEffect(shadow);

    // textEdited fires for the user's edits and not for setText, so the text that refresh writes
    // is not sent back to the controller as a new query.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) { m_find.setQuery(text); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_find.step(1); });
    connect(m_previous, &QPushButton::clicked, this, [this] { m_find.step(-1); });
    connect(m_next, &QPushButton::clicked, this, [this] { m_find.step(1); });
    connect(done, &QPushButton::clicked, this, [this] { m_find.close(); });
    connect(&m_find, &FindController::matchesChanged, this, &FindBar::refresh);
    connect(&m_find, &FindController::queryChanged, this, &FindBar::refresh);
    // A bar already on screen gets no show event, so this notice is its way to take the keyboard
    // again. The bus carries other notices too, hence the test of the name.
    connect(&bus, &NotificationBus::posted, this, [this](const QString &name, const QVariantMap &) {
        if (name == QLatin1String(WindowCommands::kFindFocus)) {
            takeKeyboard();
        }
    });
    // The controller may already hold a query and matches when the bar is built, and no signal
    // would announce them.
    refresh();
}

void FindBar::refresh()
{
    // Writing the text moves the cursor to the end and drops the selection. While the user types,
    // both texts agree and the field is left alone, so an edit in the middle of a word keeps its
    // place.
    if (m_field->text() != m_find.query()) {
        m_field->setText(m_find.query());
    }
    m_status->setText(m_find.statusText());
    QPalette statusPalette = m_status->palette();
    statusPalette.setColor(QPalette::WindowText, Theme::muted);
    m_status->setPalette(statusPalette);
    const bool any = m_find.matchCount() > 0;
    for (QPushButton *arrow : {m_previous, m_next}) {
        arrow->setEnabled(any);
        QPalette palette = arrow->palette();
        palette.setColor(QPalette::ButtonText, any ? Theme::ink : Theme::muted);
        // The palette holds a separate colour for disabled widgets; setting it here keeps the
        // style's own grey from showing on an arrow with nothing to step to.
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::muted);
        arrow->setPalette(palette);
    }
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Consumed here because the field would otherwise also emit returnPressed, and the step
        // back would be followed by a step forward. Plain Return falls through to that signal.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ShiftModifier)) {
            m_find.step(-1);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            m_find.close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Covers Escape when the key reaches the bar itself rather than the field, whose filter has
// already consumed its own.
void FindBar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        m_find.close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FindBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel of inset puts the one pixel outline on whole pixels: in a bar 400 wide the path
    // runs from 0.5 to 399.5 and the stroke covers 0 to 400, with nothing cut off at the edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, Theme::surface);
    painter.setPen(QPen(Theme::lineStrong, 1));
    painter.drawPath(shape);
}

void FindBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    takeKeyboard();
}

void FindBar::takeKeyboard()
{
    m_field->setFocus(Qt::OtherFocusReason);
    // The whole query selected, as a field that takes the keyboard has it on the desktop the
    // bar comes from: the next letters typed start a new query instead of running on from the
    // end of the last one, while Return still steps through the matches of the old one.
    m_field->selectAll();
}

} // namespace quillary
