/*
 * Shows the import as a fixed-size card over a dimmed backdrop and swaps the card's body as the
 * importer moves between steps. The importer holds the state: its changed signal runs syncStep,
 * which builds the view for the current step, and that view calls back into the importer or into
 * the sheet through lambdas. Nothing starts in the constructor; the first show event calls begin.
 * Ways out end in the m_close callback, and while notes are importing they are blocked by canClose
 * or by hiding the close button.
 */
#include "import/ImportSheet.h"

#include "import/ImportChooseStep.h"
#include "import/ImportSheetSteps.h"

#include "app/model/AppModel.h"
#include "app/ui/Dateline.h"
#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillary {

namespace {

using Step = AppleNotesImporter::Step;

// The header's close button: the close glyph in the muted colour, centred in a 28-point
// square that takes the click as a whole.
class ImportCloseButton : public QAbstractButton {
public:
    explicit ImportCloseButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(QStringLiteral("Close"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintGlyph(painter, Glyph::close, QRectF(6, 6, 16, 16), Theme::muted);
    }
};

// The card: background, rounded corners and a 1-point rule-coloured border inside the shape.
class ImportCard : public QWidget {
public:
    explicit ImportCard(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(ImportSheet::kCardWidth, ImportSheet::kCardHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::line, 1));
        painter.setBrush(Theme::canvas);
        // A 1-point pen is centred on its path, so the half-point inset keeps the whole stroke
        // inside the widget. The path's radius of 15.5 plus half the pen gives an outer corner of
        // 16.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
    }
};

AppleNotesImporter *makeImporter(AppModel *model, std::optional<AppleNotesImporter::SignupStagingContext> signup)
{
    APIClient *api = model ? model->services().api : nullptr;
    // Returned without an owner: the sheet's constructor puts it straight into the m_importer
    // unique_ptr.
    return new AppleNotesImporter(api, &AppModel::busOf(model), std::move(signup));
}

} // namespace

ImportSheet::ImportSheet(AppModel *model, std::function<void()> close, QWidget *parent)
    : ImportSheet(model, std::nullopt, std::move(close), parent)
{
}

ImportSheet::ImportSheet(AppModel *model, std::optional<AppleNotesImporter::SignupStagingContext> signup,
                         std::function<void()> close, QWidget *parent)
    : SheetLayer(parent)
    , m_model(model)
    , m_close(std::move(close))
    , m_importer(makeImporter(model, std::move(signup)))
{
    setObjectName(QStringLiteral("ImportSheet"));
    m_card = new ImportCard(this);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(28, 22, 28, 18);
    header->setSpacing(0);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(new Dateline(QStringLiteral("Import"), Theme::muted, 11, m_card), 0, Qt::AlignLeft);
    auto *title = new QLabel(QStringLiteral("Apple Notes"), m_card);
    title->setFont(Theme::displayFont(24, MDFontWeight::semibold));
    title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::ink.name()));
    titles->addWidget(title);
    header->addLayout(titles);
    header->addStretch(1);
    m_closeButton = new ImportCloseButton(m_card);
    header->addWidget(m_closeButton, 0, Qt::AlignTop);
    column->addLayout(header);

    auto *rule = new QWidget(m_card);
    rule->setFixedHeight(1);
    rule->setAttribute(Qt::WA_StyledBackground);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::line.name()));
    column->addWidget(rule);

    m_stepArea = new QWidget(m_card);
    auto *area = new QVBoxLayout(m_stepArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    column->addWidget(m_stepArea, 1);

    // There is no canClose check here because syncStep hides this button during the importing
    // step, so it cannot be clicked then.
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] {
        if (m_close)
            m_close();
    });
    connect(m_importer.get(), &AppleNotesImporter::changed, this, &ImportSheet::syncStep);
    // Builds the first view, as no changed signal has come yet. m_shownStep is still empty, so the
    // comparison in syncStep cannot match and skip it.
    syncStep();
}

ImportSheet::~ImportSheet()
{
    // Nothing reads or uploads for a sheet that is gone; the views go before the importer.
    disconnect(m_importer.get(), nullptr, this, nullptr);
    // Comes after the disconnect, so that a changed signal sent while cancelling cannot make
    // syncStep build views in a sheet that is being torn down.
    m_importer->cancel();
    // Deleted by hand because Qt would delete child widgets only in the base destructor, after the
    // members, and m_importer with them, are gone.
    delete m_card;
    m_card = nullptr;
}

ImportChooseStep *ImportSheet::chooseStep() const
{
    return qobject_cast<ImportChooseStep *>(m_stepContent);
}

void ImportSheet::syncStep()
{
    const Step step = m_importer->step();
    m_closeButton->setVisible(step != Step::importing);
    // The step views listen to changed themselves for news within a step, such as progress.
    // Rebuilding only on a new step keeps their state and focus.
    if (m_shownStep == step)
        return;
    m_shownStep = step;
    if (m_stepView) {
        // The control pressed goes with its step: the keyboard stays on the sheet, instead of
        // moving on to a control of the window behind it.
        if (const QWidget *focused = QApplication::focusWidget(); focused && m_stepView->isAncestorOf(focused)) {
            setFocus(Qt::OtherFocusReason);
        }
        m_stepView->hide();
        // The step may have changed from a click on a button inside this view, such as Stop or Try
        // again, so the view has to outlive that signal. Hiding it first takes it out of the
        // layout at once.
        m_stepView->deleteLater();
    }
    // Every step but choose sits in a padded column at most 560 points wide.
    QWidget *content = nullptr;
    // The code below uses content without a null check, so a new Step value needs a case here that
    // sets it.
    switch (step) {
    case Step::access:
        content = new ImportAccessStep(
            m_importer.get(), [this] { chooseFile(); }, [this] { if (m_close) m_close(); });
        break;
    case Step::scanning:
        content = new ImportScanningStep;
        break;
    case Step::choose:
        content = new ImportChooseStep(m_importer.get());
        break;
    case Step::importing:
        content = new ImportProgressStep(m_importer.get());
        break;
    case Step::done:
        if (m_importer->isStaging()) {
            content = new ImportStagedStep(m_importer.get());
        } else {
            content = new ImportResultsStep(
                m_importer.get(), [this] { openInLibrary(); }, [this] { if (m_close) m_close(); });
        }
        break;
    }
    m_stepContent = content;
    // The choose view fills the step area edge to edge and is its own m_stepView. For the other
    // steps m_stepView is a padded holder and content sits inside it, so deleting the holder
    // deletes both.
    if (step == Step::choose) {
        m_stepView = content;
        content->setParent(m_stepArea);
    } else {
        m_stepView = new QWidget(m_stepArea);
        auto *padding = new QVBoxLayout(m_stepView);
        padding->setContentsMargins(28, 28, 28, 28);
        padding->setSpacing(0);
        content->setParent(m_stepView);
        // As wide as the card allows up to 560 points, from the leading edge; texts wrap.
        content->setMaximumWidth(560);
        content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *leading = new QHBoxLayout;
        leading->setSpacing(0);
        // The card's 820 points less 28 on each side leave 764. The content takes up to its
        // maximum of 560, and the trailing stretch gets the other 204.
        leading->addWidget(content, 1);
        leading->addStretch(0);
        padding->addLayout(leading);
        padding->addStretch(1);
    }
    m_stepArea->layout()->addWidget(m_stepView);
    m_stepView->show();
}

bool ImportSheet::canClose() const
{
    return m_importer->step() != Step::importing;
}

void ImportSheet::requestClose()
{
    if (!canClose())
        return;
    if (m_close)
        m_close();
}

void ImportSheet::chooseFile()
{
    // One dialog at a time. m_dialog is a QPointer and the dialog deletes itself on closing, so it
    // returns to null and the next click can open a new one.
    if (m_dialog)
        return;
    // Where a copy is most likely: beside the Mac's own path when it exists, else home.
    const QFileInfo macPath(AppleNotesImporter::defaultDatabasePath());
    const QString start = macPath.dir().exists() ? macPath.absolutePath() : QDir::homePath();
    auto *dialog = new QFileDialog(this, QStringLiteral("Choose NoteStore.sqlite"), start,
                                   QStringLiteral("Notes database (NoteStore.sqlite *.sqlite);;All files (*)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            m_importer->chooseFile(path);
    });
    m_dialog = dialog;
    // Returns at once; the choice arrives later through fileSelected, and a cancelled dialog
    // changes nothing.
    dialog->open();
}

void ImportSheet::openInLibrary()
{
    // The id and the model are copied out before m_close runs, since the presenter may destroy the
    // sheet there. Nothing after that call may touch a member, which is also why showInLibrary is
    // static.
    const std::optional<QString> itemId = m_importer->firstItemId();
    QPointer<AppModel> model = m_model;
    if (m_close)
        m_close();
    if (itemId && model)
        showInLibrary(model, *itemId);
}

QCoro::Task<void> ImportSheet::showInLibrary(QPointer<AppModel> model, QString itemId)
{
    // The whole library, freshly loaded, with the first imported note selected.
    co_await model->library().showScope(LibraryModel::Scope::all());
    // The model can go away while the load is awaited. Both parameters are taken by value, so they
    // live in the coroutine's frame rather than in the sheet.
    if (!model)
        co_return;
    model->navigation().navigate(Navigation::Destination::library);
    model->library().selectItem(itemId);
}

void ImportSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 140));
}

void ImportSheet::resizeEvent(QResizeEvent *event)
{
    SheetLayer::resizeEvent(event);
    // In a 1200 by 800 window the card lands at (190, 90). In a window narrower than the card x is
    // negative, and the card overhangs both sides equally.
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
}

void ImportSheet::showEvent(QShowEvent *event)
{
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
    SheetLayer::showEvent(event);
    if (!m_begun) {
        // Keeps a sheet that is hidden and shown again from starting the importer a second time.
        m_begun = true;
        m_importer->begin();
    }
}

void ImportSheet::mousePressEvent(QMouseEvent *event)
{
    if (!m_card->geometry().contains(event->position().toPoint()))
        requestClose();
    // Accepted wherever the press fell, so it does not travel on to the parent widget behind the
    // sheet.
    event->accept();
}

} // namespace quillary
