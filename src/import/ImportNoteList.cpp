/*
 * Flattens the importer's folders into lines, draws them and turns clicks into calls on the
 * importer. A line holds only a folder index and a note index, and painting looks both up in the
 * importer's groups at that moment. The indices therefore fit only the groups they were built
 * from, and the model has to rebuild when those change, before anything reads a line again. Clicks
 * go the other way: the delegate finds which part was hit, the model passes it to the importer,
 * and the importer's changed signal brings the result back as a rebuild or a repaint.
 */
#include "import/ImportNoteList.h"

#include "import/ImportSheetStyle.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

namespace quillary {

namespace {

using State = AppleNotesImporter::NoteState;
namespace Style = ImportSheetStyle;

const QString kEditedHereHelp =
    QStringLiteral("Edited in Quillary since the last import. Selecting it replaces your edits with the Apple version.");

// Both the measured height of a header line and the drawing of its name use this font, so a new
// size changes the two together.
QFont folderNameFont()
{
    return Theme::displayFont(14, MDFontWeight::medium);
}
QFont noteTitleFont()
{
    return Theme::displayFont(13);
}
QFont smallTextFont()
{
    return Theme::textFont(11);
}

// Horizontal insets of the two kinds of line, inside the list's padding.
constexpr qreal kHeaderLeading = 8;
// Added to the list padding of 20, a note's checkbox starts 60 from the left edge and a header's
// 28, which indents notes by 32 under their folder.
constexpr qreal kNoteLeading = 40;
constexpr qreal kTrailing = 8;
// Also used in note lines, after the checkbox and between the title and its badge.
constexpr qreal kHeaderGap = 10;
constexpr qreal kLabelGap = 8;

} // namespace

ImportNoteListModel::ImportNoteListModel(AppleNotesImporter *importer, QObject *parent)
    : QAbstractListModel(parent)
    , m_importer(importer)
{
    connect(importer, &AppleNotesImporter::changed, this, &ImportNoteListModel::importerChanged);
    rebuild();
}

// Walks inwards from both ends and leaves inner spaces alone: a tab, "milk list" and a space give
// "milk list".
QString ImportNoteListModel::trimmedQuery(const QString &query)
{
    // Space separators and the tab, not line breaks.
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = query.size();
    while (start < end && blank(query[start]))
        ++start;
    // Stopping at start keeps the two ends from crossing when the whole query is blank: for three
    // spaces both are 3 and the result is empty.
    while (end > start && blank(query[end - 1]))
        --end;
    return query.mid(start, end - start);
}

// Chooses between a full rebuild, which resets the view, and a repaint, which is enough when the
// same lines remain.
void ImportNoteListModel::importerChanged()
{
    if (!m_importer)
        return;
    // The groups are compared by the address and size of their storage, not note by note, so a
    // change of selection stays cheap in a large library. The stored address is only compared,
    // never read through.
    if (m_importer->groups().constData() != m_builtGroups || m_importer->groups().size() != m_builtGroupCount
        || m_importer->query() != m_builtQuery || m_importer->expanded() != m_builtExpanded) {
        rebuild();
        return;
    }
    // Only the selection (or a state after a run) can have changed: repaint what is shown.
    if (!m_lines.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_lines.size()) - 1));
}

// Makes the lines afresh from the importer. If the first folder has three notes and the search
// matches the first and third, it yields {0, -1, 2}, {0, 0, 0} and {0, 2, 0}: the header with its
// count, then the two notes. Without an importer the list becomes empty.
void ImportNoteListModel::rebuild()
{
    // m_lines may change only between the begin and end calls, as the view would otherwise keep
    // indexes to lines that are gone.
    beginResetModel();
    m_lines.clear();
    if (m_importer) {
        const QVector<AppleNotesImporter::FolderGroup> &groups = m_importer->groups();
        const QString query = m_importer->query();
        const QString needle = trimmedQuery(query);
        // A typed search (even of spaces) shows every folder with a match open.
        const bool searching = !query.isEmpty();
        QVector<int> matches;
        for (int group = 0; group < groups.size(); ++group) {
            const QVector<AppleNotesImporter::NoteRow> &rows = groups[group].notes;
            matches.clear();
            for (int row = 0; row < rows.size(); ++row) {
                // An empty needle matches every note, so a search of spaces lists everything. Only
                // titles are searched, not folder names.
                if (needle.isEmpty() || rows[row].note.title.contains(needle, Qt::CaseInsensitive))
                    matches.append(row);
            }
            // A folder without a match, or without notes at all, gets no header either.
            if (matches.isEmpty())
                continue;
            // A closed folder's header carries the count too, so the matches are collected before
            // it is known whether they will be listed.
            m_lines.append({group, -1, int(matches.size())});
            // Open folders are remembered by name, so two groups with the same name open and close
            // together.
            if (searching || m_importer->expanded().contains(groups[group].name)) {
                for (int row : std::as_const(matches))
                    m_lines.append({group, row, 0});
            }
        }
        // importerChanged() compares against these four. Anything else that starts to decide which
        // lines exist has to be recorded here and compared there, or the list would keep old
        // lines.
        m_builtGroups = groups.constData();
        m_builtGroupCount = groups.size();
        m_builtQuery = query;
        m_builtExpanded = m_importer->expanded();
    }
    endResetModel();
}

int ImportNoteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

// The delegate draws straight from the importer, not from these roles. They serve the view's
// tooltips and other readers of the model, such as accessibility.
QVariant ImportNoteListModel::data(const QModelIndex &index, int role) const
{
    if (!m_importer || !index.isValid() || index.row() >= m_lines.size())
        return {};
    const Line &line = m_lines[index.row()];
    const AppleNotesImporter::FolderGroup &group = m_importer->groups().at(line.group);
    if (role == Qt::DisplayRole)
        return line.row < 0 ? group.name : group.notes.at(line.row).note.title;
    // Only a note edited here has a tooltip, to warn that selecting it replaces those edits.
    if (role == Qt::ToolTipRole && line.row >= 0)
        return group.notes.at(line.row).state == State::editedHere ? kEditedHereHelp : QString();
    return {};
}

void ImportNoteListModel::toggleLine(int index)
{
    if (!m_importer || index < 0 || index >= m_lines.size())
        return;
    const Line line = m_lines[index];
    const AppleNotesImporter::FolderGroup &group = m_importer->groups().at(line.group);
    // A header hands over all notes of its folder, including those that the search leaves out of
    // the list.
    if (line.row < 0)
        m_importer->toggleFolder(group.notes);
    else
        m_importer->toggle(group.notes.at(line.row));
}

// Note lines are ignored. The checks matter because editorEvent() queues this call, and the lines
// may have been rebuilt before it runs.
void ImportNoteListModel::openOrClose(int index)
{
    if (!m_importer || index < 0 || index >= m_lines.size() || m_lines[index].row >= 0)
        return;
    m_importer->toggleExpanded(m_importer->groups().at(m_lines[index].group).name);
}

ImportNoteDelegate::ImportNoteDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
    // A line is as high as the taller of checkbox and text, rounded up, plus its spacing. If the
    // taller is 17.2 in both cases, a header gets 18 + 14 = 32 and a note 18 + 8 = 26.
    const qreal headerContent = std::max<qreal>(Style::kCheckboxSize, QFontMetricsF(folderNameFont()).height());
    m_headerHeight = int(std::ceil(headerContent)) + 14;
    const qreal noteContent = std::max<qreal>(Style::kCheckboxSize, QFontMetricsF(noteTitleFont()).height());
    m_noteHeight = int(std::ceil(noteContent)) + 8;
}

QSize ImportNoteDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const ImportNoteListModel *>(index.model());
    const bool header = model && model->line(index.row()).row < 0;
    return {option.rect.width(), header ? m_headerHeight : m_noteHeight};
}

// Both painting and hit testing take the square from here, so the clickable area follows the drawn
// one.
QRectF ImportNoteDelegate::checkboxRect(const QRect &lineRect, bool header)
{
    const qreal x = lineRect.left() + kListPadding + (header ? kHeaderLeading : kNoteLeading);
    const qreal y = lineRect.top() + (lineRect.height() - Style::kCheckboxSize) / 2.0;
    return {x, y, Style::kCheckboxSize, Style::kCheckboxSize};
}

void ImportNoteDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const ImportNoteListModel *>(index.model());
    if (!model || !model->importer())
        return;
    const ImportNoteListModel::Line &line = model->line(index.row());
    // The view uses one painter for all lines, so the font, pen and opacity set here must not
    // carry over to the next.
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing);
    if (line.row < 0)
        paintHeader(*painter, option.rect, *model, line);
    else
        paintNote(*painter, option.rect, *model, line);
    painter->restore();
}

// Lays the header out from left to right, with x moving past each part: checkbox, chevron, folder,
// name, count, badges. All are centred on the checkbox's middle.
void ImportNoteDelegate::paintHeader(QPainter &painter, const QRect &rect, const ImportNoteListModel &model,
                                     const ImportNoteListModel::Line &line) const
{
    const AppleNotesImporter &importer = *model.importer();
    const AppleNotesImporter::FolderGroup &group = importer.groups().at(line.group);
    // Taken over the whole folder, like the click in toggleLine(), and not just over the notes the
    // search shows.
    const AppleNotesImporter::FolderSelection selection = importer.folderSelection(group.notes);
    const QRectF box = checkboxRect(rect, true);
    const qreal centreY = box.center().y();
    Style::paintCheckbox(painter, box.topLeft(), selection.all, selection.some);

    qreal x = box.right() + kHeaderGap;
    // Must stay the same test as in rebuild(), with the untrimmed query, or the chevron would
    // disagree with the lines below it.
    const bool open = !importer.query().isEmpty() || importer.expanded().contains(group.name);
    // The chevron points down while the folder shows its notes, right while it is closed.
    painter.save();
    // Moves the origin to the middle of the 12-wide glyph, so that the quarter turn spins it in
    // place.
    painter.translate(x + 6, centreY);
    if (!open)
        painter.rotate(-90);
    paintGlyph(painter, Glyph::chevronDown, QRectF(-6, -6, 12, 12), Theme::muted);
    painter.restore();
    x += 12 + kLabelGap;
    paintGlyph(painter, Glyph::folder, QRectF(x, centreY - 7, 14, 14), Theme::muted);
    x += 14 + kLabelGap;

    const qreal right = rect.right() - kListPadding - kHeaderLeading;
    const QFontMetricsF nameMetrics(folderNameFont());
    // Keeps 120 free for the count and badges. With right at 400 and x at 90, a name wider than
    // 190 is elided. The lower bound of 0 covers a list too narrow for any name.
    const QString name = nameMetrics.elidedText(group.name, Qt::ElideRight, std::max<qreal>(0, right - x - 120));
    painter.setFont(folderNameFont());
    painter.setPen(Theme::ink);
    const qreal nameWidth = nameMetrics.horizontalAdvance(name);
    // The extra unit keeps rounding of the fractional width from clipping the last letter.
    painter.drawText(QRectF(x, rect.top(), nameWidth + 1, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    x += nameWidth + kLabelGap;

    const QString count = QString::number(line.visible);
    painter.setFont(smallTextFont());
    painter.setPen(Theme::muted);
    const qreal countWidth = QFontMetricsF(smallTextFont()).horizontalAdvance(count);
    painter.drawText(QRectF(x, rect.top(), countWidth + 1, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, count);
    x += countWidth + kLabelGap;

    // Counted over all the folder's notes, while the number beside the name counts only matches.
    // During a search the badges can therefore add up to more than that number.
    qint64 fresh = 0;
    qint64 changed = 0;
    for (const AppleNotesImporter::NoteRow &row : group.notes) {
        fresh += row.state == State::newNote ? 1 : 0;
        changed += row.state == State::changed ? 1 : 0;
    }
    for (const auto &[n, label] : {std::pair{fresh, "new"}, std::pair{changed, "changed"}}) {
        if (n < 1)
            continue;
        const QString text = QStringLiteral("%1 %2").arg(n).arg(QLatin1String(label));
        Style::paintBadge(painter, x, centreY, text, true);
        x += Style::badgeSize(text).width() + kLabelGap;
    }
}

// Works from both ends: the date is set at the right edge and the badge is measured first, then
// the title gets what remains between them.
void ImportNoteDelegate::paintNote(QPainter &painter, const QRect &rect, const ImportNoteListModel &model,
                                   const ImportNoteListModel::Line &line) const
{
    const AppleNotesImporter &importer = *model.importer();
    const AppleNotesImporter::NoteRow &row = importer.groups().at(line.group).notes.at(line.row);
    const bool selectable = AppleNotesImporter::isSelectable(row.state);
    const QRectF box = checkboxRect(rect, false);
    const qreal centreY = box.center().y();
    // Only the checkbox fades for a note that can't be selected. The opacity is restored before
    // the texts, and the title shows the state by its muted colour instead.
    painter.setOpacity(selectable ? 1.0 : 0.4);
    Style::paintCheckbox(painter, box.topLeft(), importer.selected().contains(row.note.externalId), false);
    painter.setOpacity(1.0);

    const qreal right = rect.right() - kListPadding - kTrailing;
    // Stays 0 for a note without an edit date, which gives that width to the title.
    qreal dateWidth = 0;
    if (row.note.modifiedAt) {
        const QString date = Style::dateText(*row.note.modifiedAt);
        painter.setFont(smallTextFont());
        painter.setPen(Theme::muted);
        dateWidth = QFontMetricsF(smallTextFont()).horizontalAdvance(date);
        painter.drawText(QRectF(right - dateWidth, rect.top(), dateWidth + 1, rect.height()),
                         Qt::AlignVCenter | Qt::AlignRight, date);
    }
    const QString badge = Style::badgeText(row.state);
    const qreal badgeWidth = Style::badgeSize(badge).width();
    const qreal x = box.right() + kHeaderGap;
    // With right at 500, a date of 60, a badge of 50 and x at 90, the title may take 500 - 60 - 20
    // - 50 - 10 - 90 = 270. A title that fills it puts the end of the badge at 420, which is 20
    // before the date.
    const qreal titleRoom = std::max<qreal>(0, right - dateWidth - 20 - badgeWidth - kHeaderGap - x);
    const QFontMetricsF titleMetrics(noteTitleFont());
    const QString title = titleMetrics.elidedText(row.note.title, Qt::ElideRight, titleRoom);
    const qreal titleWidth = titleMetrics.horizontalAdvance(title);
    painter.setFont(noteTitleFont());
    painter.setPen(selectable ? Theme::ink : Theme::muted);
    painter.drawText(QRectF(x, rect.top(), titleWidth + 1, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    // The badge follows the end of the drawn title, so it sits further left for a short title.
    Style::paintBadge(painter, x + titleWidth + kHeaderGap, centreY, badge, AppleNotesImporter::isNewOrChanged(row.state));
}

// Acts when the left button is released and returns true only for a click it used. Other kinds of
// event go to the base class.
bool ImportNoteDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    auto *list = qobject_cast<ImportNoteListModel *>(model);
    if (!list || event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const bool header = list->line(index.row()).row < 0;
    // The checkbox takes a little more than its square, as a button would.
    const QRectF box = checkboxRect(option.rect, header).adjusted(-4, -4, 4, 4);
    const QPointF at = mouse->position();
    if (box.contains(at)) {
        // Called at once, unlike opening a folder below: a new selection leads to a repaint, not a
        // rebuild under the view.
        list->toggleLine(index.row());
        return true;
    }
    // The rest of a header opens or closes its folder.
    // The list is rebuilt then, after the view has finished with this click.
    if (header && at.x() > box.right() && at.x() < option.rect.right() - kListPadding) {
        const int row = index.row();
        // The row is copied because the model index would not survive a reset. With the model as
        // context, the queued call is dropped if the model is destroyed first.
        QMetaObject::invokeMethod(list, [list, row] { list->openOrClose(row); }, Qt::QueuedConnection);
        return true;
    }
    // Reached by clicks on a note's title, badge or date and in the margins, which do nothing: a
    // note is selected only by its checkbox.
    return false;
}

} // namespace quillary
