/*
 * Lays out the page of a trashed item and keeps it in step with its actions and its loaded
 * sections. The constructor builds a banner, the title and an empty section layout, then starts
 * loadTrashedItemDocs, whose results come back through setDocs. Button clicks go to the
 * TrashedItemPageActions object, deletion only by way of a confirmation box, and its changed
 * signal leads to syncBanner, which redraws the banner from current state. Loading and actions are
 * coroutines that may outlast the page, so the load reaches it only through a QPointer.
 */
#include "library/TrashedItemPage.h"

#include "api/LibraryItemDisplay.h"
#include "app/ui/Theme.h"
#include "library/LibraryRoundedPanel.h"
#include "library/TrashedPlainText.h"
#include "markdown/ScrolledMarkdownText.h"
#include "store/ItemTrash.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

// Units of a plain text per view.
constexpr qsizetype kTrashedPlainTextPiece = 4000;

// Restore (filled with the accent) and Delete forever (outlined): 14-point medium labels,
// 16 points of padding at the sides, at least 36 points high, radius 10.
class TrashedActionButton : public QAbstractButton {
public:
    TrashedActionButton(const QString &text, bool filled, QWidget *parent)
        : QAbstractButton(parent)
        , m_filled(filled)
    {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFont(Theme::displayFont(14, MDFontWeight::medium));
    }
    // The 32 is the padding of both sides together: a label 60 wide asks for 92 by 36. A font
    // taller than 36 raises the height to its own, with no padding added.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 32, std::max(36, fontMetrics().height())}; }

protected:
    // QAbstractButton paints nothing itself, so the whole look is made here. There is no separate
    // disabled look: syncBanner fades the row that holds the buttons instead.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards on each side, so that the outline, one wide and centred on its
        // path, stays inside the widget and is not clipped at the edges.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::accent);
        } else {
            painter.setPen(QPen(Theme::lineStrong, 1));
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawRoundedRect(shape, 10, 10);
        painter.setPen(m_filled ? QColor(Qt::white) : Theme::ink);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_filled;
};

// The parent owns the label. Wrapping matters because the page has no horizontal scroll bar to
// reach text that runs past the edge.
QLabel *trashedPageLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The order matters towards the end: the widgets must exist before syncBanner fills them, and the
// section layout must be in place before loading starts. The pointers in services are not owned,
// and each may be null.
TrashedItemPage::TrashedItemPage(LibraryItem item, TrashedItemPageActions::Restorer onRestore,
                                 TrashedItemPageActions::Purger onPurge, qreal titleSize, qreal bodySize, Services services,
                                 QWidget *parent)
    : QScrollArea(parent)
    , m_item(std::move(item))
    , m_onRestore(std::move(onRestore))
    , m_onPurge(std::move(onPurge))
    , m_bodySize(bodySize)
    , m_services(services)
    , m_actions(new TrashedItemPageActions(this))
{
    setObjectName(QStringLiteral("TrashedItemPage"));
    setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so with the horizontal bar off long texts
    // wrap instead of being cut off.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette canvas = palette();
    canvas.setColor(QPalette::Window, Theme::canvas);
    setPalette(canvas);
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(canvas);

    auto *content = new QWidget(this);
    content->setAutoFillBackground(false);
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(20, 0, 20, 40);
    auto *columnWidget = new QWidget(content);
    // At most 760 wide, kept to the leading side of a wide page.
    columnWidget->setMaximumWidth(760);
    columnWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addWidget(columnWidget);
    // Takes the width the column may not use: a viewport 1000 wide leaves 960 inside the margins,
    // 760 for the column and 200 for this spacer.
    outer->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 20, 0, 0);
    column->setSpacing(0);

    auto *banner = new LibraryRoundedPanel(16, Theme::surface, Theme::line, columnWidget);
    banner->setObjectName(QStringLiteral("TrashedBanner"));
    auto *bannerColumn = new QVBoxLayout(banner);
    bannerColumn->setContentsMargins(16, 16, 16, 16);
    bannerColumn->setSpacing(10);
    bannerColumn->addWidget(trashedPageLabel(QStringLiteral("In Trash"), Theme::displayFont(15, MDFontWeight::medium), Theme::ink, banner));
    // Both labels start empty and get their text from syncBanner.
    m_explanation = trashedPageLabel(QString(), Theme::displayFont(14), Theme::muted, banner);
    bannerColumn->addWidget(m_explanation);
    m_message = trashedPageLabel(QString(), Theme::displayFont(14), Theme::ink, banner);
    m_message->setObjectName(QStringLiteral("TrashedMessage"));
    bannerColumn->addWidget(m_message);
    // One widget holds both buttons, so that syncBanner can disable and fade them with a single
    // call each.
    m_buttons = new QWidget(banner);
    auto *buttonRow = new QHBoxLayout(m_buttons);
    buttonRow->setContentsMargins(0, 4, 0, 0);
    buttonRow->setSpacing(10);
    m_restore = new TrashedActionButton(QStringLiteral("Restore"), true, m_buttons);
    m_delete = new TrashedActionButton(QStringLiteral("Delete forever"), false, m_buttons);
    buttonRow->addWidget(m_restore);
    buttonRow->addWidget(m_delete);
    buttonRow->addStretch(1);
    bannerColumn->addWidget(m_buttons);
    column->addWidget(banner);

    column->addSpacing(24);
    auto *title = trashedPageLabel(displayTitle(m_item), Theme::displayFont(titleSize, MDFontWeight::medium), Theme::ink, columnWidget);
    title->setObjectName(QStringLiteral("TrashedTitle"));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(title);
    column->addSpacing(8);
    column->addWidget(trashedPageLabel(kindLabel(m_item), Theme::displayFont(13), Theme::muted, columnWidget));
    // Holds nothing but the sections, so setDocs can empty it without touching the title and kind
    // above.
    m_sections = new QVBoxLayout;
    m_sections->setSpacing(0);
    column->addLayout(m_sections);
    // Takes up spare height, so that a short item stays at the top of the page.
    column->addStretch(1);
    setWidget(content);

    // The task object is dropped at the end of the click, which does not stop it: a QCoro
    // coroutine starts when called and runs on without its task. The outcome comes back through
    // the changed signal.
    connect(m_restore, &QAbstractButton::clicked, this, [this] { QCoro::Task<void> restoring = m_actions->restore(m_onRestore); });
    connect(m_delete, &QAbstractButton::clicked, this, &TrashedItemPage::confirmPurge);
    connect(m_actions, &TrashedItemPageActions::changed, this, &TrashedItemPage::syncBanner);
    // Parking or releasing a change alters the explanation, so the banner follows the trash as
    // well as the actions.
    if (m_services.trash) {
        connect(m_services.trash, &ItemTrash::changed, this, &TrashedItemPage::syncBanner);
    }
    syncBanner();

    // This comes last because the first result can arrive before the constructor returns: without
    // a store the cached reads finish without suspending, and setDocs runs at once. Later results
    // may come after the page is gone; the QPointer is null by then, which ends the load.
    const QPointer<TrashedItemPage> self(this);
    QCoro::Task<void> loading = loadTrashedItemDocs(
        m_item, m_services.store, m_services.api, [self] { return !self.isNull(); },
        [self](QList<TrashedItemDoc> docs) {
            if (self) {
                self->setDocs(std::move(docs));
            }
        });
}

QString TrashedItemPage::explanationText() const
{
    return m_explanation->text();
}

// isHidden asks whether the label itself was hidden, not whether it is on screen, so the answer is
// right even before the page is shown.
QString TrashedItemPage::messageText() const
{
    return m_message->isHidden() ? QString() : m_message->text();
}

// Reads everything afresh rather than taking a change as an argument, so it can serve both signals
// and the first fill, and calling it more often does no harm.
void TrashedItemPage::syncBanner()
{
    const bool parked = m_services.trash && m_services.trash->parkedIds().contains(m_item.userItemId);
    m_explanation->setText(TrashedItemPageActions::explanation(parked));
    const std::optional<QString> &message = m_actions->message();
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());
    const bool busy = m_actions->busy();
    m_buttons->setEnabled(!busy);
    if (busy) {
        // m_buttons owns the effect. Setting another one, or null below, deletes the one before,
        // so repeated calls while busy do not pile up.
        auto *fade = new QGraphicsOpacityEffect(m_buttons);
        fade->setOpacity(0.6);
        m_buttons->setGraphicsEffect(fade);
    } else {
        m_buttons->setGraphicsEffect(nullptr);
    }
}

// Rebuilds all sections or none. When the service's answer equals what the cache gave, the early
// return keeps the widgets, and with them the reader's place and any selection.
void TrashedItemPage::setDocs(QList<TrashedItemDoc> docs)
{
    if (docs == m_docs) {
        return;
    }
    m_docs = std::move(docs);
    // takeAt hands over the layout item only, and deleting that does not delete its widget, so
    // both are deleted here.
    while (QLayoutItem *old = m_sections->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    // The sections' layout is nested, so this is the column widget whose layout contains it.
    QWidget *column = m_sections->parentWidget();
    for (const TrashedItemDoc &doc : m_docs) {
        auto *section = new QWidget(column);
        section->setObjectName(QStringLiteral("section:") + doc.id);
        auto *stack = new QVBoxLayout(section);
        stack->setContentsMargins(0, 28, 0, 0);
        stack->setSpacing(10);
        stack->addWidget(trashedPageLabel(doc.title, Theme::displayFont(13, MDFontWeight::medium), Theme::muted, section));
        // The line under the heading is a bare widget one pixel high, which shows only because it
        // fills its background.
        auto *rule = new QWidget(section);
        rule->setFixedHeight(1);
        rule->setAutoFillBackground(true);
        QPalette rulePalette = rule->palette();
        rulePalette.setColor(QPalette::Window, Theme::line);
        rule->setPalette(rulePalette);
        stack->addWidget(rule);
        if (trashedDocIsPlainText(doc)) {
            // Its lines stay lines; a long text is several views, none of them huge, made as the
            // page scrolls to them.
            auto *body = new TrashedPlainTextView(trashedPlainTextPieces(doc.body, kTrashedPlainTextPiece),
                                                  Theme::displayFont(m_bodySize), Theme::ink, this, section);
            body->setObjectName(QStringLiteral("TrashedPlainText"));
            stack->addWidget(body);
        } else {
            // A long note's blocks are made as the page scrolls to them.
            auto *body = new ScrolledMarkdownText(doc.body, m_bodySize, this, section);
            body->setObjectName(QStringLiteral("TrashedMarkdown"));
            stack->addWidget(body);
        }
        // A long body's height firms up as its shown part is laid out, after the page has given
        // the section room for its estimate: what room is left over stays below the body rather
        // than pushing the body down under a taller title, on screen until the next layout.
        stack->addStretch(1);
        m_sections->addWidget(section);
    }
}

// open() returns at once, so nothing is deleted when this method ends. Only a click on the added
// button starts the purge; Cancel just closes the box, which then deletes itself. Being modal to
// the window, it keeps the page's buttons out of reach meanwhile.
void TrashedItemPage::confirmPurge()
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete forever?"), QStringLiteral("Delete forever?"),
                                QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("TrashedPurgeConfirmation"));
    box->setInformativeText(QStringLiteral("This can't be undone."));
    QPushButton *confirm = box->addButton(QStringLiteral("Delete Forever"), QMessageBox::DestructiveRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(confirm, &QPushButton::clicked, this, [this] { QCoro::Task<void> purging = m_actions->purge(m_onPurge); });
    box->open();
}

} // namespace quillary
