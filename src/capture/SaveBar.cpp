/*
 * Builds the save bar's widgets once, then redraws them from a SaveBarModel that holds the data.
 * User input goes to the model as clicks, typed text, the Return key and commands posted on the
 * notification bus. The model answers with its changed signal, and sync() copies its state back
 * into the widgets, the list of rows and the folder popover. build() must run before sync(), which
 * uses the widgets without null checks. The m_syncing flag keeps text written by sync() from being
 * sent back to the model as if the user had typed it.
 */
#include "SaveBar.h"

#include "CaptureStyle.h"
#include "TypingPlaceholder.h"

#include "app/model/WindowCommands.h"
#include "app/ui/Glyph.h"
#include "app/ui/QuillarySwitch.h"
#include "app/ui/Theme.h"
#include "platform/NotificationBus.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QPaintEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillary {

using CaptureStyle::css;

namespace {

const QColor kErrorRed(255, 69, 58);

// The colour is taken by value, so a shared constant such as kErrorRed keeps its own alpha.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// The rows of the list, drawn by one widget (a pasted list of hundreds of links shows at
// once): per row the status glyph, the label, the error and, under the pointer, the remove
// button.
class BulkRowsView : public QWidget {
public:
    // Widget height, hit testing and painting all derive from this one number, so a row is clicked
    // exactly where it is drawn.
    static constexpr int kRowHeight = 26;

    explicit BulkRowsView(SaveBarModel *state, QWidget *parent)
        : QWidget(parent)
        , m_state(state)
    {
        // Without tracking, move events arrive only while a button is held, and the hovered row
        // would not follow the pointer.
        setMouseTracking(true);
        // Makes Qt send the HoverLeave event that event() uses to clear the hovered row.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Call this after any change to the rows. The fixed height gives the scroll area its range: 10
    // rows make 260 px, and an empty list makes 0. The explicit update is needed because a change
    // of status or error alone leaves the height as it was and would cause no repaint.
    void sync()
    {
        setFixedHeight(static_cast<int>(m_state->bulkRows().size()) * kRowHeight);
        QWidget::update();
    }

    // An 18 px square at the right edge, centred in its row. Row 2 starts at 52 and the square at
    // 52 + (26 - 18) / 2 = 56. Tooltip, click and painting share it.
    QRect removeRect(int row) const { return QRect(width() - 18, row * kRowHeight + (kRowHeight - 18) / 2, 18, 18); }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::HoverLeave) {
            setHovered(-1);
        } else if (e->type() == QEvent::ToolTip) {
            auto *help = static_cast<QHelpEvent *>(e);
            const int row = rowAt(help->pos());
            // The tooltip is set before the base class handles the event, since QWidget::event
            // shows whatever text is current. An empty text shows none. The row >= 0 test comes
            // first because removable() indexes the list.
            setToolTip(row >= 0 && removable(row) && removeRect(row).contains(help->pos()) ? QStringLiteral("Remove") : QString());
        }
        return QWidget::event(e);
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        setHovered(rowAt(e->position().toPoint()));
        QWidget::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        const QPoint at = e->position().toPoint();
        const int row = rowAt(at);
        if (row >= 0 && removable(row) && removeRect(row).contains(at)) {
            // The id is read before the call, and the method returns right after it, because the
            // removal can shift the rows and leave the index pointing at another one.
            m_state->removeBulkRow(m_state->bulkRows().at(row).id);
            return;
        }
        QWidget::mouseReleaseEvent(e);
    }
    // Paints only the rows that touch the exposed area, so scrolling a long list stays cheap. An
    // area from y 52 to 103 gives rows 2 to 3. With no rows, last is -1 and the loop does not run.
    void paintEvent(QPaintEvent *event) override
    {
        const auto &rows = m_state->bulkRows();
        const int first = std::max(0, event->rect().top() / kRowHeight);
        const int last = std::min<int>(static_cast<int>(rows.size()) - 1, event->rect().bottom() / kRowHeight);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = first; i <= last; ++i) {
            paintRow(painter, i, rows.at(i));
        }
    }

private:
    // Returns -1 when the point is above the first row or below the last. The sign of y is tested
    // on its own because integer division rounds toward zero: -5 / 26 is 0 and would pass for the
    // first row.
    int rowAt(const QPoint &at) const
    {
        const int row = at.y() / kRowHeight;
        return at.y() >= 0 && row < m_state->bulkRows().size() ? row : -1;
    }
    // The row must be a valid index; callers test for -1 first.
    bool removable(int row) const { return m_state->rowRemovable(m_state->bulkRows().at(row)); }
    // Repaints only when the hovered row changes, not on each pointer move within a row.
    void setHovered(int row)
    {
        if (row != m_hovered) {
            m_hovered = row;
            QWidget::update();
        }
    }
    // Lays the row out from both ends: the status glyph takes the left 14 px, the remove button
    // and the error take their space from the right, and the label gets what remains.
    void paintRow(QPainter &painter, int index, const SaveBarModel::BulkRow &row)
    {
        using S = SaveBarModel::BulkStatus;
        // Indexed by the numeric value of the status, so the order here must match the enum, and a
        // new status needs its own glyph.
        static const QString glyphs[] = {QStringLiteral("·"), QStringLiteral("…"), QStringLiteral("✓"), QStringLiteral("!")};
        const int top = index * kRowHeight;
        painter.setFont(glyphFont());
        painter.setPen(row.status == S::error ? withAlpha(kErrorRed, 0.8) : row.status == S::done ? Theme::ink : Theme::muted);
        painter.drawText(QRect(0, top, 14, kRowHeight), Qt::AlignCenter, glyphs[static_cast<int>(row.status)]);

        const bool canRemove = m_state->rowRemovable(row);
        // Space for the remove button is kept whenever the row can be removed, not just under the
        // pointer, so the label does not jump on hover. At a width of 400, right is 372 for such a
        // row and 400 for any other.
        int right = width() - (canRemove ? 18 + 10 : 0);
        if (row.error) {
            static const QFont errorFont = Theme::textFont(11);
            const QFontMetrics metrics(errorFont);
            // The error is cut at 220 px so that a long message leaves space for the label.
            const QString error = metrics.elidedText(*row.error, Qt::ElideRight, 220);
            const int w = metrics.horizontalAdvance(error);
            painter.setFont(errorFont);
            painter.setPen(withAlpha(kErrorRed, 0.8));
            painter.drawText(QRect(right - w, top, w, kRowHeight), Qt::AlignVCenter | Qt::AlignRight, error);
            // Moves the edge past the error and a 10 px gap: from 372, an error 100 px wide leaves
            // 262.
            right -= w + 10;
        }
        static const QFont labelFont = Theme::displayFont(13);
        const QFontMetrics labelMetrics(labelFont);
        const int left = 14 + 10;
        // With right at 262 the label gets 262 - 8 - 24 = 230 px. The lower bound of 0 covers a
        // bar too narrow for both texts.
        const int room = std::max(0, right - 8 - left);
        painter.setFont(labelFont);
        painter.setPen(Theme::ink);
        painter.drawText(QRect(left, top, room, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         labelMetrics.elidedText(row.label, Qt::ElideMiddle, room));
        // The adjustment trims 3.5 px from each side, so an 11 px cross is drawn while the whole
        // 18 px square takes the click.
        if (canRemove && index == m_hovered) {
            paintGlyph(painter, Glyph::close, QRectF(removeRect(index)).adjusted(3.5, 3.5, -3.5, -3.5), Theme::muted);
        }
    }
    // Built on the first call and reused, since each painted row asks for it.
    static const QFont &glyphFont()
    {
        static const QFont font = [] {
            QFont f(QStringLiteral("JetBrains Mono"));
            f.setPixelSize(12);
            return f;
        }();
        return font;
    }

    // Not owned: SaveBar creates the model and passes it in.
    SaveBarModel *m_state;
    // The index under the pointer, or -1 for none. As it is an index and not a row id, after a
    // removal the row that moves up into that place counts as hovered.
    int m_hovered = -1;
};

// The folder popover's row label: inset by depth, muted or cream.
QPushButton *folderRow(const QString &text, bool muted, int depth, QWidget *parent)
{
    auto *button = CaptureStyle::flatButton(text, Theme::displayFont(13), muted ? Theme::muted : Theme::ink, parent);
    // The left padding shows the nesting: depth 0 gives 12 px, depth 2 gives 2 * 14 + 12 = 40 px.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; text-align: left;"
                                         " padding: 6px 12px 6px %2px; } QPushButton:hover { background: %3; }")
                              .arg(css(muted ? Theme::muted : Theme::ink))
                              .arg(depth * 14 + 12)
                              .arg(css(Theme::surface)));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

} // namespace

// A null model is accepted: the bar then follows no navigation, library or bus signals. The state
// exists before build(), which connects widgets to it, and the widgets exist before the first
// sync().
SaveBar::SaveBar(AppModel *model, Clock &clock, std::shared_ptr<SaveBarSender> sender, QWidget *parent)
    : QWidget(parent)
    , m_state(new SaveBarModel(model, clock, std::move(sender), this))
    , m_placeholder(new TypingPlaceholder(clock, this))
{
    setObjectName(QStringLiteral("SaveBar"));
    build();
    connect(m_state, &SaveBarModel::changed, this, &SaveBar::sync);
    connect(m_state, &SaveBarModel::focusLinkField, this, [this] {
        // The link field is hidden in file mode, and the request is then left without effect.
        if (m_urlField->isVisible()) {
            m_urlField->setFocus(Qt::OtherFocusReason);
        }
    });
    // Each typed character changes the field's prompt alone: nothing else of the bar is
    // restyled or drawn again.
    connect(m_placeholder, &TypingPlaceholder::textChanged, this, &SaveBar::showHint);
    if (model) {
        // One handler serves the three signals below. A focus request that comes while the bar is
        // hidden is not taken here; showEvent() takes it when the bar appears.
        const auto follow = [this] {
            if (m_state->model() && m_state->model()->navigation().saveBarFocusRequested() && isVisible()) {
                m_state->honorFocusRequest();
            }
            sync();
        };
        // The focus request, the refusal notice under the bar and the folders of its picker.
        connect(&model->navigation(), &Navigation::saveBarFocusRequestedChanged, this, follow);
        connect(&model->navigation(), &Navigation::saveRefusalChanged, this, follow);
        connect(&model->library(), &LibraryModel::foldersChanged, this, follow);
        // The services may name their own bus; without one, the shared bus is used.
        NotificationBus *bus = model->services().bus ? model->services().bus : &NotificationBus::shared();
        connect(bus, &NotificationBus::posted, this, &SaveBar::onCommand);
    }
    sync();
    // The bar is not visible yet, so this leaves the hint stopped until showEvent() runs.
    followWatching();
}

SaveBar::~SaveBar() = default;

// Makes the fixed widget tree: a bordered box with the input area above the options row, then the
// error and refusal lines below it. Visibility, texts that vary and enabled states are left to
// sync(). Each widget has a Qt parent, which deletes it.
void SaveBar::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);

    m_box = new QFrame(this);
    // The selector in setBoxFocused() matches this name, which keeps the border and background off
    // the box's children.
    m_box->setObjectName(QStringLiteral("saveBarBox"));
    setBoxFocused(false);
    auto *box = new QVBoxLayout(m_box);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    auto *input = new QWidget(m_box);
    auto *inputLayout = new QVBoxLayout(input);
    inputLayout->setContentsMargins(16, 16, 16, 10);
    inputLayout->setSpacing(0);

    m_urlField = new QLineEdit(input);
    m_urlField->setObjectName(QStringLiteral("saveBarLinkField"));
    m_urlField->setFont(Theme::displayFont(16));
    m_urlField->setFrame(false);
    QPalette fieldPalette = m_urlField->palette();
    fieldPalette.setColor(QPalette::PlaceholderText, Theme::muted);
    fieldPalette.setColor(QPalette::Text, Theme::ink);
    m_urlField->setPalette(fieldPalette);
    m_urlField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }").arg(css(Theme::ink)));
    // Lets eventFilter() see Return and the focus changes before the field does.
    m_urlField->installEventFilter(this);
    connect(m_urlField, &QLineEdit::textChanged, this, [this](const QString &text) {
        // textChanged also fires for setText(), so without this test sync() would send the model
        // its own text back.
        if (!m_syncing) {
            m_state->setUrl(text);
        }
    });
    inputLayout->addWidget(m_urlField);

    m_fileRow = new QWidget(input);
    m_fileRow->setMinimumHeight(22);
    auto *fileLayout = new QHBoxLayout(m_fileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->setSpacing(12);
    m_chooseButton = CaptureStyle::flatButton(QStringLiteral("Choose file…"), Theme::displayFont(14), Theme::ink, m_fileRow);
    CaptureStyle::styleFlatButton(m_chooseButton, Theme::ink, Qt::transparent, Theme::line, 6, 12, 6);
    connect(m_chooseButton, &QPushButton::clicked, this, &SaveBar::chooseFiles);
    m_fileName = CaptureStyle::label(QString(), Theme::textFont(12), Theme::ink, m_fileRow);
    m_clearFile = new QPushButton(m_fileRow);
    m_clearFile->setFixedSize(16, 16);
    m_clearFile->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_clearFile->setCursor(Qt::PointingHandCursor);
    auto *clearGlyph = new GlyphView(Glyph::close, 12, m_clearFile);
    clearGlyph->setGeometry(2, 2, 12, 12);
    // The glyph covers most of the button, so clicks must pass through it to reach the button.
    clearGlyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette mutedPalette = clearGlyph->palette();
    mutedPalette.setColor(QPalette::WindowText, Theme::muted);
    clearGlyph->setPalette(mutedPalette);
    connect(m_clearFile, &QPushButton::clicked, m_state, &SaveBarModel::clearFile);
    m_fileHint = CaptureStyle::label(QString(), Theme::textFont(11), Theme::muted, m_fileRow);
    fileLayout->addWidget(m_chooseButton);
    fileLayout->addWidget(m_fileName);
    fileLayout->addWidget(m_clearFile);
    fileLayout->addWidget(m_fileHint);
    fileLayout->addStretch(1);
    inputLayout->addWidget(m_fileRow);

    m_bulkList = new QWidget(input);
    auto *bulkLayout = new QVBoxLayout(m_bulkList);
    bulkLayout->setContentsMargins(0, 10, 0, 0);
    bulkLayout->setSpacing(0);
    bulkLayout->addWidget(CaptureStyle::rule(Theme::line, m_bulkList));
    auto *countRow = new QHBoxLayout();
    countRow->setContentsMargins(0, 8, 0, 4);
    m_countLabel = CaptureStyle::label(QString(), Theme::textFont(11), Theme::muted, m_bulkList);
    m_clearButton = CaptureStyle::flatButton(QStringLiteral("Clear"), Theme::textFont(11), Theme::muted, m_bulkList);
    connect(m_clearButton, &QPushButton::clicked, m_state, &SaveBarModel::clearBulkRows);
    countRow->addWidget(m_countLabel);
    countRow->addStretch(1);
    countRow->addWidget(m_clearButton);
    bulkLayout->addLayout(countRow);
    m_rowsScroll = new QScrollArea(m_bulkList);
    // The rows view takes the width of the viewport, while its height stays the one set by its
    // sync().
    m_rowsScroll->setWidgetResizable(true);
    m_rowsScroll->setFrameShape(QFrame::NoFrame);
    // Room for about seven rows of 26 px; a longer list scrolls.
    m_rowsScroll->setMaximumHeight(190);
    m_rowsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > #qt_scrollarea_viewport > QWidget { background: transparent; }"));
    m_rowsView = new BulkRowsView(m_state, m_rowsScroll);
    m_rowsScroll->setWidget(m_rowsView);
    bulkLayout->addWidget(m_rowsScroll);
    m_summary = CaptureStyle::label(QString(), Theme::textFont(11), Theme::muted, m_bulkList);
    m_summary->setContentsMargins(0, 6, 0, 0);
    bulkLayout->addWidget(m_summary);
    inputLayout->addWidget(m_bulkList);

    box->addWidget(input);
    box->addWidget(CaptureStyle::rule(Theme::line, m_box));

    auto *options = new QWidget(m_box);
    auto *optionsLayout = new QHBoxLayout(options);
    optionsLayout->setContentsMargins(12, 8, 12, 8);
    optionsLayout->setSpacing(12);
    auto *tabs = new QHBoxLayout();
    tabs->setSpacing(4);
    // The order matters: the connections below and activeTabs in sync() address the tabs by index.
    for (const QString &title : {QStringLiteral("url"), QStringLiteral("file"), QStringLiteral("bulk import")}) {
        QFont font = Theme::textFont(12);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        auto *tab = CaptureStyle::flatButton(title, font, Theme::muted, options);
        m_tabs.append(tab);
        tabs->addWidget(tab);
    }
    connect(m_tabs[0], &QPushButton::clicked, this, [this] { m_state->selectMode(SaveBarModel::Mode::url); });
    connect(m_tabs[1], &QPushButton::clicked, this, [this] { m_state->selectMode(SaveBarModel::Mode::file); });
    // Bulk import is no Mode value of its own: sync() lights this tab when url mode and bulkMode()
    // hold together.
    connect(m_tabs[2], &QPushButton::clicked, m_state, &SaveBarModel::startBulkEntry);
    optionsLayout->addLayout(tabs);
    optionsLayout->addStretch(1);
    m_folderButton = CaptureStyle::flatButton(QStringLiteral("Folder"), Theme::textFont(12), Theme::muted, options);
    m_folderButton->setToolTip(QStringLiteral("Save into a folder"));
    connect(m_folderButton, &QPushButton::clicked, m_state, &SaveBarModel::toggleFolderPicker);
    optionsLayout->addWidget(m_folderButton);
    m_adapt = new QuillarySwitch(QStringLiteral("Adapt"), QuillarySwitch::Size::compact, options);
    m_adapt->setToolTip(QStringLiteral("Write the adaptive summary on save."));
    connect(m_adapt, &QuillarySwitch::toggled, m_state, &SaveBarModel::setAdapt);
    optionsLayout->addWidget(m_adapt);
    m_saveButton = new QPushButton(QStringLiteral("Save"), options);
    m_saveButton->setObjectName(QStringLiteral("saveBarSaveButton"));
    m_saveButton->setFont(Theme::displayFont(15, MDFontWeight::medium));
    m_saveButton->setCursor(Qt::PointingHandCursor);
    m_saveButton->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 6px;"
                                               " padding: 8px 16px; } QPushButton:disabled { color: rgba(255, 255, 255, 128); }")
                                    .arg(css(Theme::accent)));
    connect(m_saveButton, &QPushButton::clicked, m_state, &SaveBarModel::startSave);
    optionsLayout->addWidget(m_saveButton);
    box->addWidget(options);

    outer->addWidget(m_box);
    m_error = CaptureStyle::label(QString(), Theme::displayFont(14), withAlpha(kErrorRed, 0.9), this);
    m_error->setWordWrap(true);
    outer->addWidget(m_error);
    m_refusal = CaptureStyle::label(QString(), Theme::displayFont(14), Theme::ink, this);
    m_refusal->setWordWrap(true);
    outer->addWidget(m_refusal);
}

// Only the border colour changes with focus. The width stays 1 px, so the content does not shift.
void SaveBar::setBoxFocused(bool focused)
{
    m_box->setStyleSheet(QStringLiteral("#saveBarBox { background: %1; border: 1px solid %2; border-radius: 12px; }")
                             .arg(css(Theme::canvas), css(focused ? Theme::lineStrong : Theme::line)));
}

bool SaveBar::eventFilter(QObject *watched, QEvent *event)
{
    // A popup hides itself on a click outside, without asking the model. This tells the model, so
    // the next sync() does not open it again.
    if (watched == m_popover && event->type() == QEvent::Hide) {
        m_state->setFolderPickerOpen(false);
    }
    if (watched == m_urlField) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                m_state->pressReturn(key->modifiers());
                // Consumes the key, so the line edit does not handle Return as well. The modifiers
                // go along for the model to choose the action.
                return true;
            }
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // Only the frame is restyled here. The event goes on to the field, which needs it for
            // its cursor.
            setBoxFocused(event->type() == QEvent::FocusIn);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SaveBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followWatching();
    // Picks up a focus request made while the bar was hidden.
    m_state->honorFocusRequest();
}

void SaveBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    followWatching();
}

bool SaveBar::event(QEvent *event)
{
    // The base class goes first and its result is returned unchanged; the event is only observed
    // here.
    const bool handled = QWidget::event(event);
    // The window's activation reaches its children as these two events.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        followWatching();
    }
    return handled;
}

// The hint types only while the bar is on show in the active window: a hidden bar or a
// window in the background costs no wake-ups, and the hint goes on where it stood.
void SaveBar::followWatching()
{
    m_placeholder->setRunning(isVisible() && isActiveWindow());
}

// Runs for each step of the typing animation and from sync(). Once the field has text the prompt
// is emptied, as it would not be seen.
void SaveBar::showHint()
{
    const SaveBarModel &s = *m_state;
    m_urlField->setPlaceholderText(s.url().isEmpty() ? s.linkPrompt(m_placeholder->text()) : QString());
}

void SaveBar::onCommand(const QString &name, const QVariantMap &userInfo)
{
    if (name == QLatin1String(WindowCommands::kSavebarPaste)) {
        // A paste command that carries no text is ignored.
        if (const auto text = WindowCommands::textObject(userInfo)) {
            m_state->pasteCommand(*text);
        }
    } else if (name == QLatin1String(WindowCommands::kSavebarSave)) {
        m_state->startSave();
    }
}

void SaveBar::chooseFiles()
{
    if (!window()) {
        return;
    }
    auto *dialog = new QFileDialog(window(), QString(), QDir::homePath());
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Blocks only this window. open() returns at once and the choice comes later through
    // filesSelected; a cancelled dialog sends none, so the state stays as it is. The dialog
    // deletes itself on closing.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::filesSelected, m_state, &SaveBarModel::takePickedFiles);
    dialog->open();
}

// Copies the whole state into the widgets and can be called at any time after build(). An early
// return added here would leave m_syncing set, and typed text would no longer reach the model.
void SaveBar::sync()
{
    const SaveBarModel &s = *m_state;
    m_syncing = true;
    const bool urlMode = s.mode() == SaveBarModel::Mode::url;
    m_urlField->setVisible(urlMode);
    // setText() moves the cursor to the end and clears the undo history, so it is called only when
    // the texts differ. While the user types they are normally equal already.
    if (m_urlField->text() != s.url()) {
        m_urlField->setText(s.url());
    }
    showHint();

    m_fileRow->setVisible(!urlMode);
    m_chooseButton->setText(s.filePath() ? QStringLiteral("Change file…") : QStringLiteral("Choose file…"));
    m_fileName->setVisible(s.filePath().has_value());
    m_fileName->setText(s.filePath() ? QFileInfo(*s.filePath()).fileName() : QString());
    m_clearFile->setVisible(s.filePath().has_value());
    m_fileHint->setVisible(!s.filePath());
    m_fileHint->setText(s.hasBulkRows() ? QStringLiteral("Pick more files, or Save")
                                        : QStringLiteral("PDF · TXT · MD · DOCX · image · audio · video, up to 50 MB. "
                                                         "Pick several to save them together"));

    m_bulkList->setVisible(s.hasBulkRows());
    m_countLabel->setText(s.countText());
    m_clearButton->setEnabled(!s.bulkRunning());
    syncRows();
    m_summary->setVisible(s.summaryText().has_value());
    m_summary->setText(s.summaryText().value_or(QString()));

    // In tab order: url, file, bulk import. Url mode with bulkMode() on gives false, false, true,
    // so only the third tab is lit.
    const bool activeTabs[] = {urlMode && !s.bulkMode(), !urlMode && !s.bulkMode(), urlMode && s.bulkMode()};
    for (int i = 0; i < 3; ++i) {
        CaptureStyle::styleFlatButton(m_tabs[i], activeTabs[i] ? Theme::ink : Theme::muted,
                                      activeTabs[i] ? Theme::accentTint : QColor(Qt::transparent), Qt::transparent, 5, 10, 7);
    }
    m_folderButton->setText(s.targetFolder() ? s.targetFolder()->name : QStringLiteral("Folder"));
    CaptureStyle::styleFlatButton(m_folderButton, s.targetFolder() ? Theme::ink : Theme::muted, Qt::transparent,
                                  Qt::transparent, 0, 6, 7);
    // A change that began at the switch is already shown there, so it is not set a second time.
    if (m_adapt->isChecked() != s.adapt()) {
        m_adapt->setChecked(s.adapt());
    }
    m_saveButton->setText(s.saveTitle());
    m_saveButton->setEnabled(!s.saveDisabled());

    m_error->setVisible(s.error().has_value());
    m_error->setText(s.error().value_or(QString()));
    // The conditional yields a temporary optional, which the const reference keeps alive to the
    // end of the function.
    const auto &refusal = s.model() ? s.model()->navigation().saveRefusal() : std::nullopt;
    m_refusal->setVisible(refusal.has_value());
    m_refusal->setText(refusal ? refusal->message : QString());
    syncPopover();
    m_syncing = false;
}

void SaveBar::syncRows()
{
    // The cast holds because build() puts a BulkRowsView here. The header can only say QWidget, as
    // the class is local to this file.
    static_cast<BulkRowsView *>(m_rowsView)->sync();
}

// Brings the popover in line with the model: hides it when the picker is closed, creates it on the
// first opening, refills it when its content has changed, and places it when it is not yet on
// screen.
void SaveBar::syncPopover()
{
    const SaveBarModel &s = *m_state;
    if (!s.folderPickerOpen()) {
        if (m_popover && m_popover->isVisible()) {
            m_popover->hide();
        }
        return;
    }
    if (!m_popover) {
        // The Popup flag makes it a top-level window that closes on a click outside, while the bar
        // stays its owner.
        m_popover = new QFrame(this, Qt::Popup);
        m_popover->setObjectName(QStringLiteral("saveBarFolderPopover"));
        m_popover->setStyleSheet(QStringLiteral("#saveBarFolderPopover { background: %1; border: 1px solid %2; }")
                                     .arg(css(Theme::canvas), css(Theme::line)));
        m_popover->setFixedWidth(220);
        auto *layout = new QVBoxLayout(m_popover);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *scroll = new QScrollArea(m_popover);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > #qt_scrollarea_viewport > QWidget { background: transparent; }"));
        auto *content = new QWidget(scroll);
        m_popoverList = new QVBoxLayout(content);
        m_popoverList->setContentsMargins(0, 6, 0, 6);
        m_popoverList->setSpacing(0);
        scroll->setWidget(content);
        layout->addWidget(scroll);
        // Closing the popover by a click elsewhere closes it in the state too.
        m_popover->installEventFilter(this);
    }
    // Rebuilt only when what it lists changes, so the name field keeps its text and focus
    // while the user types.
    QStringList signature;
    for (const FolderTreeRow &row : s.folderTree()) {
        signature << row.folder.id + u'/' + row.folder.name + u'/' + QString::number(row.depth);
    }
    // Only the presence of a new folder name counts, not its text. Opening the name field turns
    // "0" into "1" and rebuilds the list; typing keeps "1" and leaves the field alone.
    signature << QString::number(s.newFolderName().has_value()) << QString::number(s.creatingFolder())
              << s.folderError().value_or(QString());
    // A hidden popover goes on even with an equal signature, because it still has to be placed and
    // shown.
    if (signature == m_popoverSignature && m_popover->isVisible()) {
        return;
    }
    m_popoverSignature = signature;
    QLayoutItem *item;
    while ((item = m_popoverList->takeAt(0)) != nullptr) {
        if (QWidget *w = item->widget()) {
            w->hide();
            // A rebuild can start from the click of a button in this very list, so the old widgets
            // are deleted later, after their signal has returned. They are hidden first so that
            // they do not overlap the new rows until then.
            w->deleteLater();
        }
        // takeAt() hands the item over to the caller, and deleting it does not delete the widget
        // it held.
        delete item;
    }
    QWidget *content = m_popoverList->parentWidget();
    auto *none = folderRow(QStringLiteral("No folder"), true, 0, content);
    connect(none, &QPushButton::clicked, m_state, &SaveBarModel::chooseNoFolder);
    m_popoverList->addWidget(none);
    for (const FolderTreeRow &row : s.folderTree()) {
        auto *button = folderRow(row.folder.name, false, row.depth, content);
        // A copy for the lambda: the row belongs to the tree, which may have changed by the time
        // of the click.
        const Folder folder = row.folder;
        connect(button, &QPushButton::clicked, this, [this, folder] { m_state->chooseFolder(folder); });
        m_popoverList->addWidget(button);
    }
    m_popoverList->addSpacing(4);
    m_popoverList->addWidget(CaptureStyle::rule(Theme::line, content));
    m_popoverList->addSpacing(4);
    if (!s.newFolderName()) {
        auto *add = folderRow(QStringLiteral("+ New folder"), true, 0, content);
        connect(add, &QPushButton::clicked, m_state, &SaveBarModel::beginNewFolder);
        m_popoverList->addWidget(add);
    } else {
        // Starts with the name held by the model, so the typed text survives a rebuild, such as
        // when an error appears.
        auto *field = new QLineEdit(*s.newFolderName(), content);
        field->setObjectName(QStringLiteral("newFolderField"));
        field->setPlaceholderText(QStringLiteral("Folder name"));
        field->setFont(Theme::displayFont(13));
        // Locked while the folder is being created, so the name cannot change under the request.
        field->setEnabled(!s.creatingFolder());
        field->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: transparent; border: 1px solid %2;"
                                            " border-radius: 4px; padding: 5px 8px; margin: 0px 8px 6px 8px; }")
                                 .arg(css(Theme::ink), css(Theme::line)));
        // textEdited fires for the user's edits only, not for text set by code.
        connect(field, &QLineEdit::textEdited, m_state, &SaveBarModel::setNewFolderName);
        connect(field, &QLineEdit::returnPressed, m_state, &SaveBarModel::submitNewFolder);
        m_popoverList->addWidget(field);
        if (!s.creatingFolder()) {
            // The rebuild destroyed the old field together with its focus. After a failed attempt
            // the user can thus go on typing at once.
            field->setFocus();
        }
        if (s.folderError()) {
            auto *error = CaptureStyle::label(*s.folderError(), Theme::textFont(11), withAlpha(kErrorRed, 0.8), content);
            error->setWordWrap(true);
            error->setContentsMargins(12, 0, 12, 6);
            m_popoverList->addWidget(error);
        }
    }
    // Set before adjustSize(), which respects it: a short list gets a small popover, and a long
    // one stops at 240 px and scrolls.
    m_popover->setMaximumHeight(240);
    m_popover->adjustSize();
    // Placed only on opening, so a rebuild while it is open does not move it.
    if (!m_popover->isVisible()) {
        // Centres the popover under the button; 110 is half of its fixed width of 220 and must
        // change with it. For a button 80 px wide the offset is 40 - 110 = -70, so it starts 70 px
        // to the left of the button. Global coordinates are needed because a popup is a window of
        // its own.
        const QPoint anchor = m_folderButton->mapToGlobal(QPoint(m_folderButton->width() / 2 - 110, m_folderButton->height()));
        m_popover->move(anchor);
        m_popover->show();
    }
}

} // namespace quillary
