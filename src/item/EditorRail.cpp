/*
 * Draws a column of small glyph buttons and turns each click into a notification on a bus. The
 * constructor walks the groups it is given, makes a button for each entry and puts a thin
 * separator between groups. A click carries its entry's command to post, which knows nothing of
 * who receives it. The rail therefore holds no editor state and does not show whether a format is
 * active.
 */
#include "item/EditorRail.h"

#include "app/ui/Theme.h"
#include "platform/NotificationBus.h"

#include <QAbstractButton>
#include <QPainter>
#include <QVBoxLayout>

namespace quillary {

namespace {

constexpr int kRailButtonSide = 28;
constexpr qreal kRailGlyphSize = 16;

// A glyph in a 28-point square that lights up under the pointer.
class RailToolButton : public QAbstractButton {
public:
    RailToolButton(Glyph icon, const QString &help, QWidget *parent)
        : QAbstractButton(parent)
        , m_icon(icon)
    {
        // The one help text serves as tooltip, accessible name and object name. The button has no
        // text of its own, so a screen reader depends on it, and rewording it also changes the
        // name findChild would look for.
        setToolTip(help);
        setAccessibleName(help);
        setObjectName(help);
        setAttribute(Qt::WA_Hover, true);
        // A click must not take the keyboard focus, since the command is meant for the editor that
        // has it.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(kRailButtonSide, kRailButtonSide);
    }

    QSize sizeHint() const override { return QSize(kRailButtonSide, kRailButtonSide); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_hovering) {
            QColor wash = Theme::ink;
            wash.setAlphaF(0.06);
            painter.setPen(Qt::NoPen);
            painter.setBrush(wash);
            painter.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        // Centres the glyph: (28 - 16) / 2 = 6 points on each side.
        const qreal at = (kRailButtonSide - kRailGlyphSize) / 2;
        paintGlyph(painter, m_icon, QRectF(at, at, kRailGlyphSize, kRailGlyphSize), m_hovering ? Theme::ink : Theme::muted);
    }
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        m_hovering = true;
        // Painting reads m_hovering, so each change of it has to ask for a repaint.
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        m_hovering = false;
        update();
    }

private:
    Glyph m_icon;
    bool m_hovering = false;
};

} // namespace

const EditorRail::Groups &EditorRail::formattingGroups()
{
    using C = DocumentEditorCommand;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order here is the order on the rail, and each inner list becomes one visual
    // group.
    static const Groups groups{
        {
            {Glyph::h1, C::h1, QStringLiteral("Heading 1")},
            {Glyph::h2, C::h2, QStringLiteral("Heading 2")},
            {Glyph::h3, C::h3, QStringLiteral("Heading 3")},
        },
        {
            {Glyph::bold, C::bold, QStringLiteral("Bold")},
            {Glyph::italic, C::italic, QStringLiteral("Italic")},
            {Glyph::underline, C::underline, QStringLiteral("Underline")},
            {Glyph::strikethrough, C::strike, QStringLiteral("Strikethrough")},
            {Glyph::highlighter, C::highlight, QStringLiteral("Highlight")},
            {Glyph::codeInline, C::inlineCode, QStringLiteral("Inline code")},
            {Glyph::linkChain, C::link, QStringLiteral("Link")},
        },
        {
            {Glyph::listBullet, C::bullet, QStringLiteral("Bulleted list")},
            {Glyph::listOrdered, C::numbered, QStringLiteral("Numbered list")},
            {Glyph::listChecks, C::todo, QStringLiteral("Checklist")},
        },
        {
            {Glyph::quote, C::quote, QStringLiteral("Quote")},
            {Glyph::imagePlus, C::insertImage, QStringLiteral("Insert image")},
        },
    };
    return groups;
}

// A null bus means the shared one. The groups are held by value, so later changes to the caller's
// list do not reach the rail.
EditorRail::EditorRail(Groups groups, QWidget *parent, NotificationBus *bus)
    : QWidget(parent)
    , m_groups(std::move(groups))
    , m_bus(bus ? bus : &NotificationBus::shared())
{
    setObjectName(QStringLiteral("EditorRail"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 10, 4, 10);
    column->setSpacing(10);
    for (qsizetype g = 0; g < m_groups.size(); ++g) {
        auto *group = new QVBoxLayout;
        group->setSpacing(2);
        for (const RailEntry &entry : m_groups.at(g)) {
            auto *button = new RailToolButton(entry.icon, entry.help, this);
            // The command is copied into the lambda, because entry is a reference that ends with
            // the loop step while the click comes later.
            connect(button, &QAbstractButton::clicked, this, [this, command = entry.command] { post(command); });
            group->addWidget(button, 0, Qt::AlignHCenter);
        }
        column->addLayout(group);
        // Separators go between groups and not after the last: four groups get three, a single
        // group none.
        if (g + 1 < m_groups.size()) {
            auto *separator = new QWidget(this);
            separator->setObjectName(QStringLiteral("railSeparator"));
            separator->setFixedSize(16, 1);
            // A bare QWidget shows its palette's Window colour only when it fills its background;
            // without this the line would be invisible.
            separator->setAutoFillBackground(true);
            QPalette palette = separator->palette();
            palette.setColor(QPalette::Window, Theme::line);
            separator->setPalette(palette);
            column->addWidget(separator, 0, Qt::AlignHCenter);
        }
    }
}

void EditorRail::post(DocumentEditorCommand command)
{
    // m_bus is a QPointer and becomes null if the bus is destroyed before the rail; a click then
    // does nothing.
    if (m_bus) {
        m_bus->post(QString::fromLatin1(kEditorCommandNotification), editorCommandUserInfo(command));
    }
}

} // namespace quillary
