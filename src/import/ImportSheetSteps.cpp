/*
 * Builds the views the import sheet shows for its steps other than choosing, each a column of
 * labels and buttons made with a few shared helpers. The access and progress views connect to the
 * importer's changed signal and redraw their variable parts in refresh, which they also call once
 * while being built. The results and staged views read the importer once, in their constructors,
 * and stay as they are until the sheet replaces them. Buttons either call a function the sheet
 * passed in or go straight to the importer, whose next step then decides which view follows. The
 * views borrow the importer and never delete it.
 */
#include "import/ImportSheetSteps.h"

#include "import/ImportSheetStyle.h"
#include "import/NotesImporter.h"

#include "app/ui/Theme.h"
#include "markdown/MDFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quillary {

namespace {

namespace Style = ImportSheetStyle;

// Shared by the views for their texts. Pass false for wrap where a text should stay on one line,
// as for headings that change while they are shown.
QLabel *stepLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent, bool wrap = true)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(wrap);
    // Without this QLabel guesses the format, and a text that looks like markup, for instance from
    // an error message, would be rendered instead of shown as it is.
    label->setTextFormat(Qt::PlainText);
    // HexArgb writes the alpha into the style sheet as well; the default name() would drop it and
    // show a translucent colour as solid.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    return label;
}

// Has no margins of its own, because the sheet already pads these views by 28 points. Spacing is
// the gap between the rows.
QVBoxLayout *stepColumn(QWidget *step, int spacing)
{
    auto *column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// A numbered instruction: the number right-aligned in a 14-point column, then the text.
QWidget *numberedStep(int number, const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const QFont mono = MDFont::named(QStringLiteral("JetBrainsMono-Regular"), 12).toQFont();
    auto *digit = stepLabel(QString::number(number), mono, Theme::muted, row, false);
    // The fixed width makes the texts of all the rows start at the same x, whatever the digit's
    // own width.
    digit->setFixedWidth(14);
    digit->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Both baselines on one line: the smaller number moves down by the ascent difference.
    const int drop = QFontMetrics(Theme::displayFont(14)).ascent() - QFontMetrics(mono).ascent();
    // With ascents of 15 and 12, for example, the digit gets a top margin of 3. The max keeps the
    // margin at zero if the mono font ever has the larger ascent.
    digit->setContentsMargins(0, std::max(0, drop), 0, 0);
    layout->addWidget(digit, 0, Qt::AlignTop);
    layout->addWidget(stepLabel(text, Theme::displayFont(14), Theme::ink, row), 1, Qt::AlignTop);
    return row;
}

// A small spinning arc, turning while it is shown.
class ImportSpinner : public QWidget {
public:
    explicit ImportSpinner(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(16, 16);
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // A step of 30 degrees every 80 ms makes a full turn in 12 ticks, just under a second.
            // The modulo keeps the angle between 0 and 330.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer is tied to visibility, so a hidden spinner causes no wakeups or repaints.
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Leaves a 12-point circle in the 16-point square, with room for the outer half of the
        // 2-point pen, which would be cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.setPen(QPen(Theme::line, 2));
        painter.drawEllipse(box);
        painter.setPen(QPen(Theme::muted, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt takes angles in sixteenths of a degree, counted counter-clockwise. Negating the
        // growing m_angle turns the arc clockwise, and its length stays at 100 degrees.
        painter.drawArc(box, -m_angle * 16, 100 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The progress bar: a faint capsule track and the accent capsule over its leading share.
class ImportProgressBar : public QWidget {
public:
    explicit ImportProgressBar(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setFraction(qreal fraction)
    {
        // Callers may pass a ratio outside 0 to 1; clamping it keeps the fill inside the track and
        // fraction() within its stated range.
        m_fraction = std::clamp<qreal>(fraction, 0, 1);
        update();
    }
    qreal fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor track = Theme::accentTint;
        track.setAlphaF(track.alphaF() * 0.5f);
        painter.setBrush(track);
        painter.drawRoundedRect(QRectF(rect()), 2, 2);
        // At zero only the track is drawn. Otherwise the fill is a share of the current width:
        // 0.25 of a 560-point bar is 140 points.
        if (m_fraction > 0) {
            painter.setBrush(Theme::accent);
            painter.drawRoundedRect(QRectF(0, 0, width() * m_fraction, height()), 2, 2);
        }
    }

private:
    qreal m_fraction = 0;
};

} // namespace

// Both callbacks are called without a check when their buttons are clicked, so neither may be
// empty. The importer must not be null either: it is read here directly, while refresh goes
// through the guarded pointer.
ImportAccessStep::ImportAccessStep(AppleNotesImporter *importer, std::function<void()> chooseFile,
                                   std::function<void()> notNow, QWidget *parent)
    : QWidget(parent)
    , m_importer(importer)
{
    QVBoxLayout *column = stepColumn(this, 14);
    column->addWidget(stepLabel(QStringLiteral("Quillary reads your notes from a copy of the Apple Notes database."),
                                Theme::displayFont(18, MDFontWeight::medium), Theme::ink, this));
    QLabel *body = stepLabel(
        QStringLiteral("Apple Notes keeps its notes in a database on the Mac. Copy it to this computer and choose it "
                       "here; nothing is changed in Apple Notes, and the notes travel straight from this computer "
                       "to your library."),
        Theme::displayFont(14), Theme::muted, this);
    column->addWidget(body);

    auto *instructions = new QWidget(this);
    QVBoxLayout *steps = stepColumn(instructions, 8);
    // The top margin adds to the column's spacing, so the instructions sit 20 points below the
    // body text (14 + 6).
    steps->setContentsMargins(0, 6, 0, 0);
    steps->addWidget(numberedStep(1, QStringLiteral("On the Mac where Apple Notes runs, open the folder "
                                                    "~/Library/Group Containers/group.com.apple.notes in its file manager."),
                                  instructions));
    steps->addWidget(numberedStep(2, QStringLiteral("Copy NoteStore.sqlite to this computer, with NoteStore.sqlite-wal "
                                                    "and NoteStore.sqlite-shm when they are there."),
                                  instructions));
    steps->addWidget(numberedStep(3, QStringLiteral("Choose the copied NoteStore.sqlite here."), instructions));
    column->addWidget(instructions);

    // Back in the sheet during sign-up with notes already staged: say so, and that choosing
    // again replaces them (each staging writes the whole stage anew).
    if (const qint64 earlier = importer->isStaging() ? importer->earlierStagedCount() : 0; earlier > 0) {
        // The verb is part of the count, so the sentence reads right for both: "1 note is already
        // saved…" and "7 notes are already saved…".
        const QString count = earlier == 1 ? QStringLiteral("1 note is") : QStringLiteral("%1 notes are").arg(earlier);
        m_stagedEarlier = stepLabel(count + QStringLiteral(" already saved on this computer and will be added to your library "
                                                           "when you enter it. Choosing notes here replaces them."),
                                    Theme::displayFont(14), Theme::ink, this);
        column->addWidget(m_stagedEarlier);
    }

    // Created even without an error, so errorLine() is never null and refresh only has to set its
    // text and visibility. While hidden it takes no room in the column.
    m_error = stepLabel(QString(), Theme::displayFont(13), Style::red(0.9), this);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 10, 0, 0);
    buttons->setSpacing(14);
    m_choose = Style::primaryButton(QStringLiteral("Choose file…"), this);
    m_notNow = Style::plainButton(QStringLiteral("Not now"), Theme::displayFont(13), Theme::muted, this);
    buttons->addWidget(m_choose);
    buttons->addWidget(m_notNow);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(m_choose, &QPushButton::clicked, this, [chooseFile = std::move(chooseFile)] { chooseFile(); });
    connect(m_notNow, &QPushButton::clicked, this, [notNow = std::move(notNow)] { notNow(); });
    // With this view as the receiver, Qt drops the connection when the view is deleted, so a
    // replaced step gets no further calls.
    connect(importer, &AppleNotesImporter::changed, this, &ImportAccessStep::refresh);
    // The importer may already hold an error when this view is built, for example on coming back
    // from a file that could not be read.
    refresh();
}

void ImportAccessStep::refresh()
{
    // m_importer is a QPointer and turns null if the importer is destroyed first; the view then
    // keeps its last text.
    if (!m_importer)
        return;
    m_error->setText(m_importer->error().value_or(QString()));
    m_error->setVisible(m_importer->error().has_value());
}

// Needs no importer: it shows nothing that changes except the spinner, and the sheet replaces it
// once the step moves on.
ImportScanningStep::ImportScanningStep(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new ImportSpinner(this), 0, Qt::AlignVCenter);
    row->addWidget(stepLabel(QStringLiteral("Reading your notes…"), Theme::displayFont(14), Theme::muted, this, false), 0,
                   Qt::AlignVCenter);
    row->addStretch(1);
}

ImportProgressStep::ImportProgressStep(AppleNotesImporter *importer, QWidget *parent)
    : QWidget(parent)
    , m_importer(importer)
{
    QVBoxLayout *column = stepColumn(this, 14);
    m_heading = stepLabel(QString(), Theme::displayFont(18, MDFontWeight::medium), Theme::ink, this, false);
    column->addWidget(m_heading);
    m_bar = new ImportProgressBar(this);
    column->addWidget(m_bar);
    // Read once, here, to settle the explanation and whether there is a Stop button. refresh asks
    // again for the heading.
    const bool signup = importer->isStaging();
    column->addWidget(stepLabel(
        signup ? QStringLiteral("Your selection stays on this computer for now; the notes reach your library once your "
                                "account is ready.")
               : QStringLiteral("Notes land in your library as they go. Adaptive summaries are not written for imports; "
                                "Adapt any note you want from its page."),
        Theme::displayFont(13), Theme::muted, this));
    // While staging m_stop stays null, so users of stopButton() have to allow for that.
    if (!signup) {
        m_stop = Style::plainButton(QStringLiteral("Stop"), Theme::displayFont(13), Theme::muted, this);
        auto *stopRow = new QHBoxLayout;
        stopRow->setContentsMargins(0, 6, 0, 0);
        stopRow->addWidget(m_stop);
        stopRow->addStretch(1);
        column->addLayout(stopRow);
        // Goes straight to the importer. This view does not close or change itself; it follows
        // whatever the importer reports next through changed.
        connect(m_stop, &QPushButton::clicked, importer, &AppleNotesImporter::cancel);
    }
    connect(importer, &AppleNotesImporter::changed, this, &ImportProgressStep::refresh);
    refresh();
}

qreal ImportProgressStep::fraction() const
{
    // m_bar is declared as a plain QWidget because the bar's class is local to this file. The cast
    // holds as long as the constructor puts an ImportProgressBar there; the class has no Q_OBJECT,
    // so qobject_cast is no alternative.
    return static_cast<ImportProgressBar *>(m_bar)->fraction();
}

void ImportProgressStep::refresh()
{
    if (!m_importer)
        return;
    const AppleNotesImporter::Progress progress = m_importer->progress();
    // Staging shows a fixed sentence without numbers, so only the bar tells how far it has come.
    m_heading->setText(m_importer->isStaging()
                           ? QStringLiteral("Preparing your notes on this computer")
                           : QStringLiteral("Importing %1 of %2").arg(progress.done).arg(progress.total));
    // 30 of 120 notes give 0.25. A total of zero is divided as if it were 1, so the bar stays
    // empty instead of getting a NaN. Converting to double first avoids an integer division that
    // would give 0 until the very end.
    static_cast<ImportProgressBar *>(m_bar)->setFraction(double(progress.done) / double(std::max<qint64>(progress.total, 1)));
}

// A summary of the finished run: the importer's values are read here and not followed afterwards,
// so there is no refresh and no stored importer pointer.
ImportResultsStep::ImportResultsStep(AppleNotesImporter *importer, std::function<void()> openInLibrary,
                                     std::function<void()> done, QWidget *parent)
    : QWidget(parent)
{
    QVBoxLayout *column = stepColumn(this, 14);
    const AppleNotesImporter::Tally tally = importer->tally();
    // Only new and updated notes count as imported: 3 created and 2 updated read "Imported 5
    // notes.", however many were skipped or already up to date.
    const qint64 imported = tally.created + tally.updated;
    // A run that brought nothing over because its notes failed says so, rather than that there
    // was nothing new.
    QString heading;
    // A halted run takes this branch even with nothing imported. It then reads "Imported 0
    // notes.", and the limit line further down gives the reason.
    if (imported > 0 || importer->halted())
        heading = QStringLiteral("Imported %1 note%2.").arg(imported).arg(imported == 1 ? "" : "s");
    else if (tally.failed > 0)
        heading = QStringLiteral("Couldn't import %1 note%2.").arg(tally.failed).arg(tally.failed == 1 ? "" : "s");
    else
        heading = QStringLiteral("Nothing new to import.");
    m_heading = stepLabel(heading, Theme::displayFont(22, MDFontWeight::medium), Theme::ink, this);
    column->addWidget(m_heading);

    auto *lines = new QWidget(this);
    m_lines = stepColumn(lines, 6);
    // The order here is the order on screen. Each text starts with a space because the count is
    // put directly in front of it, and the flag selects red instead of the muted colour.
    const struct {
        qint64 count;
        const char *text;
        bool failure;
    } tallied[] = {{tally.created, " new", false},
                   {tally.updated, " updated from Apple", false},
                   {tally.unchanged, " already up to date", false},
                   {tally.skippedEdited, " left as edited here", false},
                   {tally.skippedDeleted, " stay deleted", false},
                   {tally.skippedEmpty, " empty, left out", false},
                   {tally.unreadable, " unreadable, left out", true},
                   {tally.failed, " failed", true}};
    for (const auto &t : tallied) {
        // Zero counts are left out, so a run with 4 created and 1 failed shows just "4 new" and "1
        // failed".
        if (t.count >= 1)
            m_lines->addWidget(stepLabel(QString::number(t.count) + QLatin1String(t.text), Theme::displayFont(14),
                                         t.failure ? Style::red(0.85) : Theme::muted, lines));
    }
    // Added after the tallied lines because it explains where the run ended and is not a count.
    if (importer->halted())
        m_lines->addWidget(stepLabel(QStringLiteral("Stopped at your plan's limit; the rest are still selected for next time."),
                                     Theme::displayFont(14), Style::red(0.85), lines));
    if (m_lines->count() > 0)
        column->addWidget(lines);
    else
        delete lines;

    if (importer->error()) {
        m_error = stepLabel(*importer->error(), Theme::displayFont(13), Style::red(0.9), this);
        column->addWidget(m_error);
    }

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(14);
    // The selection outlives a run, so trying again sends the same notes; those that did arrive
    // come back as already up to date.
    if (tally.failed > 0) {
        // Only one button is primary at a time. When there is a note to open, Open in Library
        // takes that role and Try again is plain; otherwise Try again is the main action.
        m_tryAgain = importer->firstItemId()
                         ? Style::plainButton(QStringLiteral("Try again"), Theme::displayFont(13), Theme::ink, this)
                         : Style::primaryButton(QStringLiteral("Try again"), this);
        buttons->addWidget(m_tryAgain);
        // Starts the importer directly. The sheet swaps this view for the next step when the
        // importer reports it.
        connect(m_tryAgain, &QPushButton::clicked, importer, &AppleNotesImporter::startImport);
    }
    // The sheet's openInLibrary needs the same id to select a note, so without one the button is
    // not made and m_open stays null.
    if (importer->firstItemId()) {
        m_open = Style::primaryButton(QStringLiteral("Open in Library"), this);
        buttons->addWidget(m_open);
        connect(m_open, &QPushButton::clicked, this, [openInLibrary = std::move(openInLibrary)] { openInLibrary(); });
    }
    m_done = Style::plainButton(QStringLiteral("Done"), Theme::displayFont(13), Theme::muted, this);
    buttons->addWidget(m_done);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(m_done, &QPushButton::clicked, this, [done = std::move(done)] { done(); });
}

QStringList ImportResultsStep::lines() const
{
    QStringList texts;
    for (int index = 0; m_lines && index < m_lines->count(); ++index) {
        if (auto *label = qobject_cast<QLabel *>(m_lines->itemAt(index)->widget()))
            texts << label->text();
    }
    return texts;
}

// Ends a sign-up import, where notes are kept on this computer instead of being sent. It has no
// buttons, so the user leaves through the sheet's own ways of closing. Its values are read once,
// as in the results view.
ImportStagedStep::ImportStagedStep(AppleNotesImporter *importer, QWidget *parent)
    : QWidget(parent)
{
    QVBoxLayout *column = stepColumn(this, 18);
    m_heading = stepLabel(QStringLiteral("Your notes are ready to import."), Theme::displayFont(22, MDFontWeight::medium),
                          Theme::ink, this);
    column->addWidget(m_heading);
    const qint64 staged = importer->stagedCount();
    const QString count = staged == 1 ? QStringLiteral("1 note is") : QStringLiteral("%1 notes are").arg(staged);
    m_body = stepLabel(count + QStringLiteral(" saved on this computer and will be added to your library once your "
                                              "account is ready."),
                       Theme::displayFont(14), Theme::muted, this);
    column->addWidget(m_body);
    const QString leftOut = AppleNotesImporter::leftOutText(importer->leftOut());
    // An empty text means there is nothing to report: no label is made, no gap is left in the
    // column, and leftOut() returns null.
    if (!leftOut.isEmpty()) {
        m_leftOut = stepLabel(leftOut, Theme::displayFont(14), Style::red(0.85), this);
        column->addWidget(m_leftOut);
    }
}

} // namespace quillary
