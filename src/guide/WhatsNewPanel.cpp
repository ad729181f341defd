/*
 * Shows the notes of one release, with a second tab for past releases and a banner when an update
 * is available. build() creates the fixed frame once: heading, optional tab bar, scroll area and
 * footer. renderTab() then empties and refills m_content whenever the tab or the offer changes.
 * The first show starts one silent probe if the panel was asked to check; its answer lands in
 * m_update and reaches the screen through renderTab(). The Continue button, Escape and the
 * banner's callback all close through runClose().
 */
#include "guide/WhatsNewPanel.h"

#include "app/ui/Theme.h"
#include "guide/UpdateBanner.h"
#include "guide/Updater.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillary {

namespace {

constexpr auto kPanelInk = "#FFF8E3";
constexpr auto kPanelMuted = "#9A9485";

// Plain text is forced so that characters such as "<" in release notes appear as written; QLabel
// would otherwise guess whether the text is markup.
QLabel *panelText(const QString &text, const QFont &font, const char *colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
    return label;
}

QWidget *panelHighlightRow(const ReleaseHighlights::Highlight &highlight, int titleSize, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(panelText(highlight.title, Theme::displayFont(titleSize, MDFontWeight::medium), kPanelInk, row));
    layout->addWidget(panelText(highlight.body, Theme::displayFont(15), kPanelMuted, row));
    return row;
}

} // namespace

// Fills in the full release catalog and the process-wide updater; the other constructor takes both
// as arguments and does the work.
WhatsNewPanel::WhatsNewPanel(ReleaseHighlights release, bool checksForUpdate, std::function<void()> close,
                             QWidget *parent)
    : WhatsNewPanel(std::move(release), checksForUpdate, std::move(close), ReleaseHighlights::all(),
                    Updater::shared(), parent)
{
}

// The updater is kept by reference and must outlive the panel. The catalog is only needed here, to
// pick the past releases for this platform.
WhatsNewPanel::WhatsNewPanel(ReleaseHighlights release, bool checksForUpdate, std::function<void()> close,
                             const QList<ReleaseHighlights> &catalog, Updater &updater, QWidget *parent)
    : QWidget(parent)
    , m_release(std::move(release))
    , m_checksForUpdate(checksForUpdate)
    , m_close(std::move(close))
    , m_past(ReleaseHighlights::pastReleases(catalog, QString::fromLatin1(kWhatsNewPlatform)))
    , m_updater(updater)
{
    setObjectName(QStringLiteral("WhatsNewPanel"));
    setFixedSize(540, 570);
    setFocusPolicy(Qt::StrongFocus);
    // build() must come first, because renderTab() fills the content layout created there.
    build();
    renderTab();
}

void WhatsNewPanel::build()
{
    // A plain QWidget does not paint its palette's Window colour unless this is on. The colour is
    // the same #10100E that the style sheets below use, so the panel, scroll area and footer show
    // no seams.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x10, 0x10, 0x0E));
    setPalette(palette);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the width of the viewport, so long notes wrap and only the height
    // scrolls. This is why the horizontal bar can be switched off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A thin bar without arrows, shown only when the notes are longer than the sheet.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: #10100E; }"
                                           "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px; }"
                                           "QScrollBar::handle:vertical { background: #3A3526; border-radius: 2px; min-height: 24px; }"
                                           "QScrollBar::add-line, QScrollBar::sub-line { height: 0; border: none; background: none; }"
                                           "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    outer->addWidget(m_scroll, 1);

    auto *column = new QWidget(m_scroll);
    column->setObjectName(QStringLiteral("whatsNewColumn"));
    column->setStyleSheet(QStringLiteral("#whatsNewColumn { background: #10100E; }"));
    auto *layout = new QVBoxLayout(column);
    // The bottom padding and the gap above "Continue" belong to the footer below.
    layout->setContentsMargins(32, 32, 32, 0);
    layout->setSpacing(24);

    QLabel *heading = panelText(QStringLiteral("What’s new in Quillary"), Theme::displayFont(14), kPanelMuted, column);
    heading->setAccessibleDescription(QStringLiteral("heading"));
    layout->addWidget(heading);

    // With no past releases there is nothing to switch to, so no tab bar is made, and renderTab()
    // tests m_tabBar before it touches the buttons.
    if (!m_past.isEmpty()) {
        m_tabBar = new QWidget(column);
        auto *bar = new QVBoxLayout(m_tabBar);
        bar->setContentsMargins(0, 0, 0, 0);
        bar->setSpacing(0);
        auto *buttons = new QHBoxLayout();
        buttons->setContentsMargins(0, 0, 0, 12);
        buttons->setSpacing(24);
        m_currentButton = new QPushButton(QStringLiteral("What’s new"), m_tabBar);
        m_pastButton = new QPushButton(QStringLiteral("Past updates"), m_tabBar);
        for (QPushButton *button : {m_currentButton, m_pastButton}) {
            button->setFont(Theme::displayFont(15));
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            button->setCheckable(true);
            buttons->addWidget(button);
        }
        buttons->addStretch(1);
        connect(m_currentButton, &QPushButton::clicked, this, [this] { setTab(Tab::current); });
        connect(m_pastButton, &QPushButton::clicked, this, [this] { setTab(Tab::past); });
        bar->addLayout(buttons);
        auto *rule = new QWidget(m_tabBar);
        rule->setFixedHeight(1);
        rule->setStyleSheet(QStringLiteral("background: #3A3526;"));
        bar->addWidget(rule);
        layout->addWidget(m_tabBar);
    }

    // Only the inside of this widget is replaced on a redraw. The heading and tab bar are its
    // siblings, so a clicked tab button is not deleted while its own signal is still running.
    m_content = new QWidget(column);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(24);
    layout->addWidget(m_content);

    // Takes up the spare height when the notes are short, keeping them at the top of the sheet.
    layout->addStretch(1);
    m_scroll->setWidget(column);

    // "Continue" stays below the notes, in view however long they are (a banner above a long
    // release would push it out of the sheet).
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("whatsNewFooter"));
    footer->setStyleSheet(QStringLiteral("#whatsNewFooter { background: #10100E; }"));
    auto *footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(32, 24, 32, 32);
    m_continue = new QPushButton(QStringLiteral("Continue"), footer);
    m_continue->setObjectName(QStringLiteral("continueButton"));
    m_continue->setFont(Theme::displayFont(17, MDFontWeight::medium));
    m_continue->setCursor(Qt::PointingHandCursor);
    // Push buttons inside a QDialog are auto-default and could take the Enter key; this turns that
    // off should the panel sit in one.
    m_continue->setAutoDefault(false);
    // The height follows the font, and half of it is the corner radius, which gives a pill shape.
    // A font height of 22 makes 50 pixels and a radius of 25.
    const int height = m_continue->fontMetrics().height() + 28;
    m_continue->setFixedHeight(height);
    m_continue->setStyleSheet(QStringLiteral("QPushButton { color: #10100E; background: #FFF8E3; border: none;"
                                             " border-radius: %1px; }")
                                  .arg(height / 2));
    connect(m_continue, &QPushButton::clicked, this, &WhatsNewPanel::runClose);
    footerLayout->addWidget(m_continue);
    outer->addWidget(footer);
}

QPushButton *WhatsNewPanel::tabButton(Tab tab) const
{
    return tab == Tab::current ? m_currentButton : m_pastButton;
}

// Choosing the tab already shown returns early, so its widgets are not rebuilt.
void WhatsNewPanel::setTab(Tab tab)
{
    if (m_tab == tab) {
        return;
    }
    m_tab = tab;
    renderTab();
}

// Rebuilds the content from m_tab, m_update and the release data, keeping nothing from the
// previous drawing. Call it after changing any of these. Pointers to widgets inside m_content are
// invalid afterwards.
void WhatsNewPanel::renderTab()
{
    // takeAt() hands over only the layout item, so the widget and the item are deleted separately.
    // Deleting the widget directly, not later, also keeps shownTexts() from finding old labels.
    while (QLayoutItem *item = m_contentLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The banner was among the widgets just deleted, so the old pointer must not remain.
    m_banner = nullptr;
    // The platform key comes from kWhatsNewPlatform, the same one the constructor used to select
    // m_past, so both tabs filter alike.
    const QString mac = QString::fromLatin1(kWhatsNewPlatform);
    if (m_tabBar) {
        for (QPushButton *button : {m_currentButton, m_pastButton}) {
            // True for the button whose tab is open. On the past tab the first button gives true
            // == false, so not shown, and the second gives false == false, so shown.
            const bool shown = (button == m_currentButton) == (m_tab == Tab::current);
            button->setChecked(shown);
            button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                                                 " padding: 0; text-align: left; }")
                                      .arg(QLatin1String(shown ? kPanelInk : kPanelMuted)));
        }
    }
    if (m_tab == Tab::past && !m_past.isEmpty()) {
        for (const ReleaseHighlights &release : m_past) {
            auto *block = new QWidget(m_content);
            auto *blockLayout = new QVBoxLayout(block);
            blockLayout->setContentsMargins(0, 0, 0, 0);
            blockLayout->setSpacing(12);
            auto *head = new QWidget(block);
            auto *headLayout = new QVBoxLayout(head);
            headLayout->setContentsMargins(0, 0, 0, 0);
            headLayout->setSpacing(4);
            headLayout->addWidget(
                panelText(ReleaseHighlights::displayDate(release), Theme::displayFont(14), kPanelMuted, head));
            headLayout->addWidget(panelText(release.title, Theme::displayFont(20, MDFontWeight::medium), kPanelInk, head));
            blockLayout->addWidget(head);
            // The highlights are filtered by platform here as well, since a past release can hold
            // entries for others.
            for (const ReleaseHighlights::Highlight &highlight : ReleaseHighlights::highlightsFor(release, mac)) {
                blockLayout->addWidget(panelHighlightRow(highlight, 16, block));
            }
            m_contentLayout->addWidget(block);
        }
        return;
    }
    // The banner goes in first so that it stands above the title. It appears on the current tab
    // only, because the past tab has returned already.
    if (m_update) {
        m_banner = new UpdateBanner(*m_update, [this] { runClose(); }, m_updater, m_content);
        m_contentLayout->addWidget(m_banner);
    }
    m_contentLayout->addWidget(panelText(m_release.title, Theme::displayFont(28, MDFontWeight::medium), kPanelInk, m_content));
    m_contentLayout->addWidget(panelText(m_release.intro, Theme::displayFont(16), kPanelMuted, m_content));
    for (const ReleaseHighlights::Highlight &highlight : ReleaseHighlights::highlightsFor(m_release, mac)) {
        m_contentLayout->addWidget(panelHighlightRow(highlight, 17, m_content));
    }
}

// Collects the label texts of the open tab. The search is recursive, so labels nested in rows and
// blocks are included, while the heading, tab buttons and footer lie outside m_content and are
// not.
QStringList WhatsNewPanel::shownTexts() const
{
    QStringList texts;
    for (const QLabel *label : m_content->findChildren<QLabel *>()) {
        texts.append(label->text());
    }
    return texts;
}

void WhatsNewPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Escape reaches keyPressEvent() only while the panel or a child that passes the key on has
    // the focus.
    setFocus();
    // Show events come again each time the panel is hidden and shown, but the probe should run
    // once per panel.
    if (m_probed) {
        return;
    }
    m_probed = true;
    if (m_checksForUpdate && !m_update) {
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // its handle.
        probe(QPointer<WhatsNewPanel>(this), &m_updater);
    }
}

// Works on its parameters instead of this, because they are copied into the coroutine and stay
// valid if the panel is deleted during the wait. The updater pointer is not used after the wait,
// so an updater destroyed meanwhile does no harm here.
QCoro::Task<void> WhatsNewPanel::probe(QPointer<WhatsNewPanel> panel, Updater *updater)
{
    const std::optional<QString> version = co_await updater->probeForUpdate();
    // A panel that went away while the probe waited takes no answer.
    if (!panel) {
        co_return;
    }
    if (version) {
        panel->m_update = UpdateOffer{*version, UpdateOffer::Updater{}};
    } else {
        panel->m_update.reset();
    }
    // On the past tab the offer is only stored, which leaves the reader's place alone. Switching
    // back calls renderTab(), which then adds the banner.
    if (panel->m_tab == Tab::current) {
        panel->renderTab();
    }
}

// Escape is handled here and not passed on, so a parent does not act on it as well. Other keys get
// the default handling.
void WhatsNewPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        runClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WhatsNewPanel::runClose()
{
    // An empty callback is allowed and makes closing do nothing; calling an empty std::function
    // would throw.
    if (m_close) {
        m_close();
    }
}

} // namespace quillary
