/*
 * Assembles the settings window: a rail of tabs with a search field beside a scrolling content
 * column, inside a centred card over the dimmed window. SettingsWindowModel holds the tab, the
 * filter and the usage display; rail clicks and typing go to it, and its changed() signal runs
 * syncRail() and then syncContent(), which rebuild only when something differs from what they last
 * showed. One tab view is shown at a time, made by makeTabView() from the services gathered in
 * SettingsEnvironment.
 */
#include "settings/SettingsPanel.h"

#include "app/ui/UserWords.h"
#include "settings/PersonalProfileView.h"
#include "settings/SettingsPrivacy.h"
#include "settings/SettingsUsage.h"
#include "settings/SettingsControls.h"

#include "api/APIClient.h"
#include "guide/ReleaseHighlights.h"
#include "guide/Updater.h"
#include "app/model/AppModel.h"
#include "app/ui/Glyph.h"
#include "platform/Clock.h"
#include "store/OpQueue.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The panel: #10100E, radius 16, a 1-point #232017 border, content clipped to the shape.
class SettingsPanelCard : public QWidget {
public:
    using QWidget::QWidget;

    // The border over everything and the close control in the top-right corner.
    void setOverlays(QWidget *border, QWidget *close)
    {
        m_border = border;
        m_close = close;
        placeOverlays();
    }

protected:
    void paintEvent(QPaintEvent *) override { paintSettingsShape(this, Theme::canvas, std::nullopt); }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 16, 16);
        // The mask clips the children as well; without it the square corners of the rail and the
        // scroll area would cover the rounded ones. It does not follow the size by itself, so each
        // resize builds it anew.
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
        placeOverlays();
    }

private:
    // Raises the border first and the close control second, which leaves the control topmost. Both
    // are null until setOverlays() runs, and an earlier resize skips them. For a card 860 wide the
    // 28-wide control lands at x = 820, 12 short of the right edge.
    void placeOverlays()
    {
        if (m_border) {
            m_border->setGeometry(rect());
            m_border->raise();
        }
        if (m_close) {
            m_close->move(width() - 12 - m_close->width(), 12);
            m_close->raise();
        }
    }

    QWidget *m_border = nullptr;
    QWidget *m_close = nullptr;
};

// The border is drawn over the children, so it stays visible where they fill.
class SettingsPanelBorder : public QWidget {
public:
    explicit SettingsPanelBorder(QWidget *parent)
        : QWidget(parent)
    {
        // The border widget spans the whole card and would otherwise take every click meant for
        // the rail and the content.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override { paintSettingsShape(this, std::nullopt, Theme::line); }
};

// One rail row: a 2 × 16 transparent bar, the title after 14 of space; the selected row on a
// #161613 fill of radius 10.
class SettingsRailRow : public QAbstractButton {
public:
    SettingsRailRow(SettingsTab tab, bool selected, QWidget *parent)
        : QAbstractButton(parent)
        , m_selected(selected)
    {
        // railRow() looks rows up by this name, so both places must build it alike.
        setObjectName(QStringLiteral("rail:") + settingsTabName(tab));
        setText(settingsTabTitle(tab));
        setFont(Theme::displayFont(14, selected ? MDFontWeight::medium : MDFontWeight::regular));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(QFontMetrics(font()).height() + 20);
    }
    bool selected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_selected) {
            QPainterPath fill;
            fill.addRoundedRect(QRectF(rect()), 10, 10);
            painter.fillPath(fill, Theme::surface);
        }
        painter.setPen(Theme::ink);
        // The bar is only space: its 2 and the 14 after it start the text at x = 16.
        painter.drawText(rect().adjusted(2 + 14, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    // Fixed for the row's life; a new selection gets new rows from syncRail().
    bool m_selected;
};

// The close control: the close glyph at 16 in #9A9485, centred in a 28 square.
class SettingsCloseButton : public QAbstractButton {
public:
    explicit SettingsCloseButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("settingsClose"));
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        // Escape reaches the window's own key handling, which closes it like this control.
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintGlyph(painter, Glyph::close, QRectF(6, 6, 16, 16), Theme::muted);
    }
};

} // namespace

// Takes each service from the model where it has one and the shared instance otherwise, so a null
// model is allowed. The bus has no shared fallback and may stay null; the quick capture and bundle
// hooks are not set here.
SettingsEnvironment SettingsEnvironment::processWide(AppModel *model)
{
    SettingsEnvironment environment;
    const AppModel::Services *services = model ? &model->services() : nullptr;
    environment.api = services && services->api ? services->api : &APIClient::shared();
    environment.queue = services && services->queue ? services->queue : &OpQueue::shared();
    environment.clock = services && services->clock ? services->clock : &Clock::shared();
    environment.baseUrl = environment.api->apiBaseURL();
    environment.general = GeneralSettingsServices::processWide();
    environment.generalHooks.bus = services ? services->bus : nullptr;
    // Asked each time a General tab is built, not when the environment is.
    environment.generalHooks.releaseNotesAvailable = [] { return !ReleaseHighlights::all().isEmpty(); };
    environment.generalHooks.checkForUpdates = [] { Updater::shared().checkForUpdates(); };
    return environment;
}

// Builds the fixed frame of rail, divider and scroll area. The rail rows and the tab view come
// from the sync calls at the end, which fill layouts made here and so must stay last.
SettingsPanel::SettingsPanel(AppModel *model, SettingsEnvironment environment, SettingsTab initialTab,
                                   std::function<void()> close, QWidget *parent)
    : SettingsOverlay(close, parent)
    , m_model(model)
    , m_environment(std::move(environment))
    , m_state(new SettingsWindowModel(model, m_environment.api, initialTab, this))
{
    setObjectName(QStringLiteral("SettingsModal"));
    auto *card = new SettingsPanelCard(this);
    card->setObjectName(QStringLiteral("settingsPanel"));
    auto *columns = new QHBoxLayout(card);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    // Rail.
    auto *rail = new QWidget(card);
    rail->setObjectName(QStringLiteral("settingsRail"));
    rail->setFixedWidth(kRailWidth);
    auto *railColumn = new QVBoxLayout(rail);
    railColumn->setContentsMargins(0, 0, 0, 0);
    railColumn->setSpacing(0);
    m_search = new QLineEdit(rail);
    m_search->setObjectName(QStringLiteral("settingsSearch"));
    // A filter of the rail: closing the window loses nothing of the user's.
    UserWords::markNotWords(m_search);
    m_search->setPlaceholderText(QStringLiteral("Search settings"));
    m_search->setFont(Theme::displayFont(13));
    m_search->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: transparent; border: 1px solid %2; border-radius: 8px;"
                                           " padding: 7px 10px; }")
                                .arg(Theme::ink.name(), Theme::line.name()));
    QPalette searchPalette = m_search->palette();
    searchPalette.setColor(QPalette::PlaceholderText, Theme::muted);
    m_search->setPalette(searchPalette);
    auto *searchBox = new QVBoxLayout;
    searchBox->setContentsMargins(12, 12, 12, 14);
    searchBox->addWidget(m_search);
    railColumn->addLayout(searchBox);
    QLabel *heading = settingsLabel(QStringLiteral("Account"), Theme::displayFont(16, MDFontWeight::medium), Theme::ink, rail);
    heading->setContentsMargins(20, 0, 20, 4);
    railColumn->addWidget(heading);
    // The rows have a layout of their own, so syncRail() can refill it without touching the
    // heading above or the stretch below.
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(8, 0, 8, 0);
    m_rows->setSpacing(0);
    railColumn->addLayout(m_rows);
    railColumn->addStretch(1);
    columns->addWidget(rail);

    auto *divider = new QWidget(card);
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Theme::line);
    divider->setPalette(dividerPalette);
    columns->addWidget(divider);

    // Content.
    m_scroll = new QScrollArea(card);
    m_scroll->setObjectName(QStringLiteral("settingsContent"));
    // Ties the content's width to the viewport, so wrapped text reflows and the horizontal bar can
    // stay off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Child selectors stop the canvas background at the content widget, so cards and fields inside
    // it keep their own look. qt_scrollarea_viewport is the name Qt gives the viewport.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > #qt_scrollarea_viewport > QWidget { background: %1; }"
                                           "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px; }"
                                           "QScrollBar::handle:vertical { background: %2; border-radius: 2px; min-height: 24px; }"
                                           "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                                           "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
                                .arg(Theme::canvas.name(), Theme::lineStrong.name()));
    auto *content = new QWidget(m_scroll);
    m_contentColumn = new QVBoxLayout(content);
    m_contentColumn->setContentsMargins(28, 28, 28, 28);
    m_contentColumn->setSpacing(24);
    m_contentColumn->setAlignment(Qt::AlignTop);
    m_title = settingsLabel(QString(), Theme::displayFont(32, MDFontWeight::medium), Theme::ink, content);
    m_title->setObjectName(QStringLiteral("settingsTitle"));
    m_contentColumn->addWidget(m_title);
    m_scroll->setWidget(content);
    columns->addWidget(m_scroll, 1);

    m_close = new SettingsCloseButton(card);
    connect(m_close, &QAbstractButton::clicked, this, &SettingsPanel::runClose);
    auto *border = new SettingsPanelBorder(card);
    border->setObjectName(QStringLiteral("settingsPanelBorder"));
    card->setOverlays(border, m_close);
    setPanel(card);

    connect(m_search, &QLineEdit::textChanged, m_state, &SettingsWindowModel::setFilter);
    connect(m_state, &SettingsWindowModel::changed, this, [this] {
        syncRail();
        syncContent();
    });
    syncRail();
    syncContent();
}

// Takes the window less kMargin on every side, capped at kMaxWidth by kMaxHeight, and centres it.
// The lower bound of 0 matters in a tiny window: with a margin of 20 and a width of 30, 30 - 40
// would be -10.
QRect SettingsPanel::panelGeometry() const
{
    const int w = std::min(kMaxWidth, std::max(0, width() - 2 * kMargin));
    const int h = std::min(kMaxHeight, std::max(0, height() - 2 * kMargin));
    return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void SettingsPanel::showEvent(QShowEvent *event)
{
    SettingsOverlay::showEvent(event);
    m_state->appear();
}

QList<QAbstractButton *> SettingsPanel::railRows() const
{
    return m_railRows;
}

QAbstractButton *SettingsPanel::railRow(SettingsTab tab) const
{
    for (QAbstractButton *row : m_railRows) {
        if (row->objectName() == QStringLiteral("rail:") + settingsTabName(tab)) {
            return row;
        }
    }
    return nullptr;
}

void SettingsPanel::syncRail()
{
    // Rebuilt only when the rows or the selection differ; the app model announces often.
    const QList<SettingsTab> visible = m_state->visibleTabs();
    // m_railShown holds the tabs and the selection of the last build and is empty before the
    // first, which therefore goes through.
    if (m_railShown && m_railShown->first == visible && m_railShown->second == m_state->tab()) {
        return;
    }
    m_railShown = std::make_pair(visible, m_state->tab());
    // A row that had the keyboard (the one just chosen) hands it to its successor, rather than
    // the keyboard moving on as if Tab had been pressed.
    QWidget *focus = QApplication::focusWidget();
    const bool rowHadKeyboard = focus && m_railRows.contains(qobject_cast<QAbstractButton *>(focus));
    if (rowHadKeyboard) {
        // Parks the keyboard on the panel before the old row is hidden, since Qt moves focus along
        // when a focused widget hides. If no new row is selected, it stays here.
        setFocus(Qt::OtherFocusReason);
    }
    for (QAbstractButton *row : m_railRows) {
        row->hide();
        // This can run inside clicked() of the very row being removed, so deletion waits until
        // control is back in the event loop.
        row->deleteLater();
    }
    m_railRows.clear();
    for (const SettingsTab tab : visible) {
        auto *row = new SettingsRailRow(tab, tab == m_state->tab(), m_rows->parentWidget());
        // The row does not mark itself; the state's changed() signal leads back here and new rows
        // show the selection.
        connect(row, &QAbstractButton::clicked, m_state, [this, tab] { m_state->setTab(tab); });
        m_rows->addWidget(row);
        m_railRows.append(row);
        if (rowHadKeyboard && tab == m_state->tab()) {
            // The layout shows a new child only later, through a queued call, and a hidden widget
            // cannot take the keyboard yet.
            row->show();
            row->setFocus(Qt::OtherFocusReason);
        }
    }
}

void SettingsPanel::syncContent()
{
    const SettingsTab tab = m_state->tab();
    m_title->setText(settingsTabTitle(tab));
    const UsageDisplay display = m_state->display();
    const bool sameTab = m_viewTab == tab;
    // The usage view is rebuilt with each new display; the others live while their tab is shown.
    if (sameTab && (tab != SettingsTab::usage || m_viewDisplay == display)) {
        return;
    }
    if (m_view) {
        m_view->hide();
        // Deferred for the same reason as the rail rows: the usage view's own retry callback can
        // lead here through changed().
        m_view->deleteLater();
    }
    // Recorded before the view is made, so a changed() raised during its construction finds the
    // new tab recorded and does not build a second view.
    m_viewTab = tab;
    m_viewDisplay = display;
    m_view = makeTabView(tab);
    m_contentColumn->addWidget(m_view);
    m_view->show();
}

// Each call makes a new view owned by the content widget; the caller places it in the column. The
// general services and hooks go in as copies, so m_environment can build the tab again after a
// switch away.
QWidget *SettingsPanel::makeTabView(SettingsTab tab)
{
    QWidget *host = m_contentColumn->parentWidget();
    switch (tab) {
    case SettingsTab::general:
        return new SettingsGeneral(m_model, m_environment.general, m_environment.generalHooks, host);
    case SettingsTab::profile:
        return new PersonalProfileView(PersonalProfileView::Section::profile, m_environment.api, m_model, host);
    case SettingsTab::memory:
        return new PersonalProfileView(PersonalProfileView::Section::memory, m_environment.api, m_model, host);
    case SettingsTab::usage: {
        SettingsWindowModel *state = m_state;
        return new SettingsUsage(m_state->display(), [state] { state->retry(); }, host);
    }
    case SettingsTab::privacy:
        return new SettingsPrivacy(m_model, m_environment.queue, m_environment.baseUrl, host);
    }
    // Meets a value outside the enumerators; syncContent() uses the result without a null check,
    // so it must be a widget.
    return new QWidget(host);
}

} // namespace quillary
