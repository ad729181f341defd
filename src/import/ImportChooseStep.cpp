/*
 * Lays out the choose step and ties its controls to the importer. A click or keystroke calls the
 * importer directly, the importer emits changed, and refresh() then writes the importer's fields
 * back into the widgets, so no control decides on its own what it shows. The list takes a separate
 * path: its model listens to the same signal, and its delegate handles the clicks. Because
 * refresh() sets the same widgets that report input, it must not let its own writes travel back to
 * the importer as if the user had made them.
 */
#include "import/ImportChooseStep.h"

#include "app/ui/UserWords.h"
#include "import/ImportNoteList.h"
#include "import/ImportSheetStyle.h"
#include "import/NotesImporter.h"

#include "app/ui/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quillary {

namespace {

namespace Style = ImportSheetStyle;

QLabel *chooseLabel(const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(font);
    // HexArgb keeps the colour's alpha, which the default name() would drop.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    return label;
}

// An option's checkbox: the sheet's own box in the accent, and its label.
class ImportOptionBox : public QCheckBox {
public:
    ImportOptionBox(const QString &text, QWidget *parent)
        : QCheckBox(text, parent)
    {
        setFont(Theme::textFont(12));
        setCursor(Qt::PointingHandCursor);
    }

    // The width is the box, a gap of 6, the text and one spare pixel for rounding: a label 50 wide
    // asks for the box plus 57. paintEvent() starts the text at the same box plus 6, so the two
    // must change together.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {int(Style::kCheckboxSize) + 6 + metrics.horizontalAdvance(text()) + 1,
                std::max(int(Style::kCheckboxSize), metrics.height())};
    }
    // Equal to the size hint, so that a narrow footer can't squeeze the box until its label is
    // cut.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The whole widget takes the click. The stock hit area follows the platform style's own
    // indicator and label, which are not what is painted here.
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Centred on the height, since the text may be taller than the box. The last argument is
        // the partly selected look, which an option with two states never needs.
        Style::paintCheckbox(painter, QPointF(0, (height() - Style::kCheckboxSize) / 2.0), isChecked(), false);
        painter.setFont(font());
        painter.setPen(Theme::muted);
        painter.drawText(rect().adjusted(int(Style::kCheckboxSize) + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

QCheckBox *optionBox(const QString &text, QWidget *parent)
{
    return new ImportOptionBox(text, parent);
}

} // namespace

ImportChooseStep::ImportChooseStep(AppleNotesImporter *importer, QWidget *parent)
    : QWidget(parent)
    , m_importer(importer)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(28, 12, 28, 12);
    toolbar->setSpacing(14);
    m_summary = chooseLabel(Theme::textFont(11), Theme::muted, this);
    toolbar->addWidget(m_summary);
    toolbar->addStretch(1);
    m_selectNew = Style::plainButton(QStringLiteral("Select new and changed"), Theme::displayFont(12), Theme::accentBright, this);
    m_selectNone = Style::plainButton(QStringLiteral("Select none"), Theme::displayFont(12), Theme::accentBright, this);
    toolbar->addWidget(m_selectNew);
    toolbar->addWidget(m_selectNone);
    m_search = new QLineEdit(this);
    // A search: leaving the sheet loses nothing of the user's.
    UserWords::markNotWords(m_search);
    m_search->setPlaceholderText(QStringLiteral("Search notes"));
    m_search->setFont(Theme::displayFont(13));
    m_search->setFixedWidth(200);
    m_search->setClearButtonEnabled(false);
    QPalette searchPalette = m_search->palette();
    searchPalette.setColor(QPalette::PlaceholderText, Theme::muted);
    m_search->setPalette(searchPalette);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: transparent; border: 1px solid %2;"
                                           " border-radius: 8px; padding: 6px 10px; }")
                                .arg(Theme::ink.name(), Theme::line.name()));
    toolbar->addWidget(m_search);
    column->addLayout(toolbar);

    m_error = chooseLabel(Theme::displayFont(14), Style::red(0.9), this);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(28, 0, 28, 0);
    column->addWidget(m_error);

    // The model connects to changed in its constructor, before this step does below. Direct
    // connections run in the order they were made, so the list's lines are already up to date when
    // refresh() runs.
    m_model = new ImportNoteListModel(importer, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("importNoteList"));
    m_list->setModel(m_model);
    // The view does not take ownership of a delegate, so the list is passed as its parent to
    // delete it.
    m_list->setItemDelegate(new ImportNoteDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    // What is selected lives in the importer and is drawn as checkboxes. The view's own selection
    // would be a second, unrelated one.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setMouseTracking(true);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    // The only stretch in the column, so the list takes the height that the toolbar, error and
    // footer leave.
    column->addWidget(m_list, 1);

    auto *rule = new QWidget(this);
    rule->setFixedHeight(1);
    rule->setAttribute(Qt::WA_StyledBackground);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::line.name()));
    column->addWidget(rule);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(28, 14, 28, 14);
    footer->setSpacing(18);
    m_keepFolders = optionBox(QStringLiteral("Keep Apple Notes folders"), this);
    m_matchDates = optionBox(QStringLiteral("Match the original dates"), this);
    m_matchDates->setToolTip(
        QStringLiteral("Imported notes keep their Apple creation and edit dates, so a note from May sits in May."));
    footer->addWidget(m_keepFolders);
    footer->addWidget(m_matchDates);
    footer->addStretch(1);
    m_skipped = chooseLabel(Theme::textFont(11), Theme::muted, this);
    footer->addWidget(m_skipped);
    m_import = Style::primaryButton(QStringLiteral("Import"), this);
    footer->addWidget(m_import);
    column->addLayout(footer);

    connect(m_selectNew, &QPushButton::clicked, importer, &AppleNotesImporter::selectNewAndChanged);
    // The importer is also the context object, so the connection ends with it and the captured
    // pointer is not used afterwards.
    connect(m_selectNone, &QPushButton::clicked, importer, [importer] { importer->setSelected({}); });
    // textEdited reports only the user's typing, not setText(), so the text written by refresh()
    // does not come back as a new query.
    connect(m_search, &QLineEdit::textEdited, importer, &AppleNotesImporter::setQuery);
    // Unlike textEdited, toggled also fires when the code calls setChecked(). That is why
    // refresh() blocks the signals of both boxes.
    connect(m_keepFolders, &QCheckBox::toggled, importer, &AppleNotesImporter::setKeepFolders);
    connect(m_matchDates, &QCheckBox::toggled, importer, &AppleNotesImporter::setMatchDates);
    connect(m_import, &QPushButton::clicked, importer, &AppleNotesImporter::startImport);
    connect(importer, &AppleNotesImporter::changed, this, &ImportChooseStep::refresh);
    // The signal tells only of later changes, so the state the importer already has is read once
    // here.
    refresh();
}

// Reads every shown field again on each change instead of tracking which one moved. It does
// nothing once the importer is destroyed, as the QPointer is null then.
void ImportChooseStep::refresh()
{
    if (!m_importer)
        return;
    const AppleNotesImporter &importer = *m_importer;
    m_summary->setText(Style::summaryText(importer));
    // Shown over the list too: a stage that was refused comes back here with its notes.
    m_error->setText(importer.error().value_or(QString()));
    // A hidden label takes no room in the layout, so without an error the list moves up to the
    // toolbar.
    m_error->setVisible(importer.error().has_value());
    // setText() moves the cursor to the end and clears the undo history. While the importer's
    // query equals what was typed, the field is left alone and editing in the middle of the text
    // keeps its place.
    if (m_search->text() != importer.query())
        m_search->setText(importer.query());
    // The blockers last until the function returns. Without them setChecked() would call the
    // importer's setters from inside its own change signal.
    const QSignalBlocker keep(m_keepFolders);
    const QSignalBlocker match(m_matchDates);
    m_keepFolders->setChecked(importer.keepFolders());
    m_matchDates->setChecked(importer.matchDates());
    const QString skipped = Style::skippedText(importer.skipped());
    m_skipped->setText(skipped);
    m_skipped->setVisible(!skipped.isEmpty());
    m_import->setText(Style::importTitle(importer.selected().size()));
    // With nothing selected the button is disabled, so a click can't start an import of no notes.
    m_import->setEnabled(!importer.selected().isEmpty());
}

} // namespace quillary
