/*
 * Builds the folders column and carries out what the user does in it. The constructor lays out the
 * fixed parts and connects three library signals to rebuildTree, which makes the "All" row and the
 * folder rows anew when what they show has changed. Clicks on "All", a folder or "Trash" start a
 * coroutine that sets the model's scope; the dialogs start coroutines that create, rename or
 * delete and return to the panel only to show a failure. The coroutines hold guarded pointers,
 * since the model or the panel can go away while they wait.
 */
#include "library/FoldersPanel.h"

#include "api/APIClient.h"
#include "app/ui/Dateline.h"
#include "app/ui/Theme.h"
#include "library/FolderPanelActions.h"
#include "library/FolderPanelRows.h"
#include "library/LibraryGlyphButton.h"
#include "library/FolderRow.h"
#include "platform/Diagnostics.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The callers drop the returned task at once. A QCoro task starts when called and runs on without
// its handle, and the arguments are taken by value so that they live as long as it does.
QCoro::Task<void> foldersPanelShowScope(QPointer<AppModel> model, AppModel::Scope scope)
{
    if (model) {
        co_await model->library().showScope(std::move(scope));
    }
}

// The panel's first appearance asks for the list; the answer goes to the model, which the
// panel shows, even when the panel closed meanwhile.
QCoro::Task<void> foldersPanelLoad(QPointer<AppModel> model)
{
    // With no API client nothing is loaded, and showEvent has already noted the load as done, so
    // this panel does not ask again.
    if (!model || !model->services().api) {
        co_return;
    }
    // No caller awaits this task, so a failure has to be dealt with here.
    try {
        QCoro::Task<void> loading = model->library().loadFolders();
        co_await std::move(loading);
    } catch (...) {
        // The tree keeps the model's list; a failed refresh has nothing to tell the user.
        captureDiagnostic(QStringLiteral("library.folders_load_failed"), {}, std::current_exception());
    }
}

// Not bound to the panel: the change finishes and reaches the model even after it closed.
QCoro::Task<void> foldersPanelCreate(QPointer<AppModel> model, QPointer<FoldersPanel> panel, QString name,
                                     std::optional<QString> parentId)
{
    if (!model) {
        co_return;
    }
    // An empty result means success, which needs no answer here: the tree follows the model's
    // signals.
    const std::optional<QString> failure = co_await submitNewFolder(*model, std::move(name), std::move(parentId));
    // Tested after the wait, because the panel may have been deleted meanwhile. The failure text
    // is then dropped.
    if (failure && panel) {
        panel->showFolderError(*failure);
    }
}

QCoro::Task<void> foldersPanelRename(QPointer<AppModel> model, QPointer<FoldersPanel> panel, Folder folder, QString name)
{
    if (!model) {
        co_return;
    }
    const std::optional<QString> failure = co_await submitFolderRename(*model, std::move(folder), std::move(name));
    if (failure && panel) {
        panel->showFolderError(*failure);
    }
}

QCoro::Task<void> foldersPanelDelete(QPointer<AppModel> model, QPointer<FoldersPanel> panel, Folder folder)
{
    if (!model) {
        co_return;
    }
    const std::optional<QString> failure = co_await confirmFolderDelete(*model, std::move(folder));
    // Same pattern as for create and rename, but the alert carries its own title for deletions.
    if (failure && panel) {
        panel->showDeletionError(*failure);
    }
}

// An alert that asks for a name: title, a field with the placeholder "Name", the confirming
// button and "Cancel".
QDialog *folderNameDialog(QWidget *parent, const QString &title, const QString &confirm, const QString &text,
                          std::function<void(QString)> accepted)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("FolderNameDialog"));
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(title, dialog);
    heading->setFont(Theme::displayFont(15, MDFontWeight::medium));
    column->addWidget(heading);
    auto *field = new QLineEdit(text, dialog);
    field->setObjectName(QStringLiteral("FolderNameField"));
    field->setPlaceholderText(QStringLiteral("Name"));
    field->setMinimumWidth(260);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(confirm, QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The dialog is the context and also owns the field, so the field is alive whenever this runs.
    // The text is passed on as typed, even when empty or padded with spaces.
    QObject::connect(dialog, &QDialog::accepted, dialog, [field, accepted = std::move(accepted)] { accepted(field->text()); });
    return dialog;
}

// Only builds the box. The caller hands it to presentDialog, which opens it and arranges for its
// deletion.
QMessageBox *folderAlert(QWidget *parent, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("FolderAlert"));
    box->setInformativeText(text);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    return box;
}

} // namespace

FoldersPanel::FoldersPanel(AppModel &model, std::function<void()> close, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_close(std::move(close))
{
    setObjectName(QStringLiteral("FoldersPanel"));
    setFixedWidth(kWidth);
    // The panel itself must be able to hold the keyboard focus, or keyPressEvent would not get
    // Escape after LibraryFrame calls setFocus.
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 44, 20, 12);
    header->addWidget(new Dateline(QStringLiteral("Folders"), Theme::muted, 11, this));
    header->addStretch(1);
    auto *closeButton = new LibraryGlyphButton(Glyph::close, 13, 22, this);
    closeButton->setObjectName(QStringLiteral("FoldersCloseButton"));
    closeButton->setToolTip(QStringLiteral("Close"));
    connect(closeButton, &QAbstractButton::clicked, this, [this] {
        if (m_close) {
            m_close();
        }
    });
    header->addWidget(closeButton);
    column->addLayout(header);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree = new QWidget(scroll);
    QPalette canvas = scroll->palette();
    canvas.setColor(QPalette::Window, Theme::canvas);
    canvas.setColor(QPalette::Base, Theme::canvas);
    scroll->setPalette(canvas);
    scroll->viewport()->setPalette(canvas);
    m_tree->setPalette(canvas);
    // A plain child widget does not fill its own background by default; with this the tree is
    // painted in the canvas color set above.
    m_tree->setAutoFillBackground(true);
    m_treeLayout = new QVBoxLayout(m_tree);
    m_treeLayout->setContentsMargins(0, 0, 0, 0);
    m_treeLayout->setSpacing(0);
    // This stretch stays the last item for good. It pushes the rows to the top, and rebuildTree
    // inserts before it and clears down to it.
    m_treeLayout->addStretch(1);
    scroll->setWidget(m_tree);
    column->addWidget(scroll, 1);

    // The values follow the order of the fields in FolderRow::Spec: name, icon, count, depth,
    // selected, chevron and the two callbacks. Reordering the struct would change what they mean
    // here and at the "Trash" and "All" rows.
    m_newRow = new FolderRow({QStringLiteral("New folder"), Glyph::plus, std::nullopt, 0, false, std::nullopt, {}, {}}, this);
    connect(m_newRow, &QAbstractButton::clicked, this, [this] { openNewFolder(std::nullopt); });
    column->addWidget(m_newRow);
    auto *rule = new QWidget(this);
    // An empty spacer: the line itself is drawn by paintEvent, which finds this widget by its
    // object name. The two names have to match.
    rule->setFixedHeight(13);
    rule->setObjectName(QStringLiteral("FoldersRule"));
    column->addWidget(rule);
    m_trashRow = new FolderRow({QStringLiteral("Trash"), Glyph::trash, std::nullopt, 0, false, std::nullopt, {}, {}}, this);
    connect(m_trashRow, &QAbstractButton::clicked, this,
            [this] { QCoro::Task<void> showing = foldersPanelShowScope(m_model, AppModel::Scope::trash()); });
    column->addWidget(m_trashRow);
    column->addSpacing(10);

    connect(&model.library(), &LibraryModel::foldersChanged, this, &FoldersPanel::rebuildTree);
    connect(&model.library(), &LibraryModel::scopeChanged, this, &FoldersPanel::rebuildTree);
    // The total of the library row.
    connect(&model.library(), &LibraryModel::rowsChanged, this, &FoldersPanel::rebuildTree);
    // The signals report only later changes, so the first tree is built by hand.
    rebuildTree();
}

QList<FolderRow *> FoldersPanel::folderRows() const
{
    return m_folderRows;
}

void FoldersPanel::toggleCollapsed(const QString &folderId)
{
    // QSet::remove returns false when the id was not in the set. The first toggle therefore adds
    // the id and collapses the folder, the second removes it and expands the folder again.
    if (!m_collapsed.remove(folderId)) {
        m_collapsed.insert(folderId);
    }
    rebuildTree();
}

void FoldersPanel::syncFixedRows()
{
    // The row lives outside the tree and is not rebuilt, so its selection is changed in place.
    m_trashRow->setSelected(m_model && m_model->library().scope().kind == AppModel::Scope::Kind::trash);
}

void FoldersPanel::rebuildTree()
{
    if (!m_model) {
        return;
    }
    const AppModel &model = *m_model;
    // Each value the tree depends on has to be compared here and stored below; one left out would
    // leave stale rows on screen. m_built covers the first call, when an empty model could equal
    // the empty snapshots.
    if (m_built && m_builtFolders == model.library().folders() && m_builtScope == model.library().scope() &&
        m_builtTotal == model.library().totalItems() && m_builtCollapsed == m_collapsed) {
        return;
    }
    m_built = true;
    m_builtFolders = model.library().folders();
    m_builtScope = model.library().scope();
    m_builtTotal = model.library().totalItems();
    m_builtCollapsed = m_collapsed;

    // Later: the row whose click or disclosure control led here is still in its signal.
    while (m_treeLayout->count() > 1) {
        // takeAt hands the layout item to the caller, and deleting that item does not delete its
        // widget, so both are disposed of. Hiding comes first because the old row remains a child
        // of m_tree until the event loop deletes it.
        QLayoutItem *item = m_treeLayout->takeAt(0);
        if (QWidget *row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    // The old rows are about to be deleted, so folderRows must not hand them out any more.
    m_folderRows.clear();

    const AppModel::Scope scope = model.library().scope();
    // Stays empty while the total is unknown, so the row then shows no number instead of a zero.
    std::optional<qint64> total;
    if (model.library().totalItems()) {
        total = *model.library().totalItems();
    }
    m_allRow = new FolderRow({QStringLiteral("All"), Glyph::library, total, 0, scope.kind == AppModel::Scope::Kind::all,
                                 std::nullopt, {}, {}},
                                m_tree);
    connect(m_allRow, &QAbstractButton::clicked, this,
            [this] { QCoro::Task<void> showing = foldersPanelShowScope(m_model, AppModel::Scope::all()); });
    // Counts the insert position up from the top, which keeps the rows in order and ahead of the
    // stretch.
    int at = 0;
    m_treeLayout->insertWidget(at++, m_allRow);

    for (const FolderPanelRow &row : folderPanelVisibleRows(model.library().folders(), m_collapsed)) {
        // A copy, since the callbacks below run long after the loop and its list are gone.
        const Folder folder = row.folder;
        FolderRow::Spec spec;
        spec.name = folder.name;
        spec.icon = Glyph::folder;
        spec.count = folder.itemCount;
        spec.depth = row.depth;
        spec.selected = scope.kind == AppModel::Scope::Kind::folder && scope.folderId == folder.id;
        spec.chevron = row.expanded;
        // Set for each folder, but FolderRow makes the control only if chevron holds a value too.
        // The call ends in rebuildTree, which replaces the very row that made it; this works
        // because old rows are deleted later.
        spec.onChevron = [this, id = folder.id] { toggleCollapsed(id); };
        spec.onNewInside = [this, folder] { openNewFolder(folder); };
        auto *widget = new FolderRow(std::move(spec), m_tree);
        widget->setObjectName(QStringLiteral("folder:") + folder.id);
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(widget, &QAbstractButton::clicked, this, [this, id = folder.id] {
            QCoro::Task<void> showing = foldersPanelShowScope(m_model, AppModel::Scope::folder(id));
        });
        // The position arrives in the row's own coordinates, while the menu is placed in global
        // ones.
        connect(widget, &QWidget::customContextMenuRequested, this,
                [this, widget, folder](const QPoint &pos) { showFolderMenu(folder, widget->mapToGlobal(pos)); });
        m_treeLayout->insertWidget(at++, widget);
        m_folderRows.append(widget);
    }
    syncFixedRows();
}

void FoldersPanel::showFolderMenu(const Folder &folder, const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("FolderMenu"));
    // popup returns at once and the menu deletes itself when closed. The actions therefore capture
    // their own copy of the folder, not the reference passed in.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(QStringLiteral("Rename")), &QAction::triggered, this, [this, folder] { openRename(folder); });
    connect(menu->addAction(QStringLiteral("New Folder Inside")), &QAction::triggered, this,
            [this, folder] { openNewFolder(folder); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Delete")), &QAction::triggered, this, [this, folder] { openDelete(folder); });
    menu->popup(globalPos);
}

// Takes a dialog built with the panel as parent and opens it without blocking. The dialog deletes
// itself on closing, which also clears the guarded m_dialog. If a second one opens meanwhile, such
// as an alert from a finished task, m_dialog points to the newer.
void FoldersPanel::presentDialog(QDialog *dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    m_dialog = dialog;
    dialog->open();
}

void FoldersPanel::openNewFolder(std::optional<Folder> parent)
{
    // Overwritten at each opening, so no parent is left over from an earlier dialog. It is read
    // only on acceptance; without a value the folder is created at the top level.
    m_creatingParent = std::move(parent);
    presentDialog(folderNameDialog(this, QStringLiteral("New Folder"), QStringLiteral("Create"), QString(), [this](QString name) {
        const std::optional<QString> parentId = m_creatingParent ? std::optional(m_creatingParent->id) : std::nullopt;
        QCoro::Task<void> creating = foldersPanelCreate(m_model, this, std::move(name), parentId);
    }));
}

void FoldersPanel::openRename(const Folder &folder)
{
    // The callback keeps the folder as it was when the dialog opened, even if the model's list
    // changes before the user confirms.
    presentDialog(folderNameDialog(this, QStringLiteral("Rename Folder"), QStringLiteral("Rename"), folder.name,
                                   [this, folder](QString name) {
                                       QCoro::Task<void> renaming = foldersPanelRename(m_model, this, folder, std::move(name));
                                   }));
}

void FoldersPanel::openDelete(const Folder &folder)
{
    // A folder named Recipes gives the title: Delete “Recipes”?
    const QString title = QString::fromUtf8("Delete \u201C") + folder.name + QString::fromUtf8("\u201D?");
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("FolderDeleteConfirmation"));
    box->setInformativeText(
        QStringLiteral("Everything inside is deleted too \u2014 its items and subfolders. This can't be undone."));
    QPushButton *confirm = box->addButton(QStringLiteral("Delete Folder and Contents"), QMessageBox::DestructiveRole);
    // Tied to this one button and not to the dialog's result, so Cancel or Escape deletes nothing.
    connect(confirm, &QPushButton::clicked, this,
            [this, folder] { QCoro::Task<void> deleting = foldersPanelDelete(m_model, this, folder); });
    presentDialog(box);
}

void FoldersPanel::showFolderError(const QString &text)
{
    presentDialog(folderAlert(this, QStringLiteral("Folders"), text));
}

void FoldersPanel::showDeletionError(const QString &text)
{
    presentDialog(folderAlert(this, QString::fromUtf8("Couldn\u2019t delete folder"), text));
}

void FoldersPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas);
    if (const QWidget *rule = findChild<QWidget *>(QStringLiteral("FoldersRule"))) {
        // The spacer is 13 high, so an offset of 6 leaves 6 points above and below the line. With
        // the spacer at y = 500 the line is drawn at 506, across the whole panel.
        painter.fillRect(QRect(0, rule->y() + 6, width(), 1), Theme::line);
    }
}

void FoldersPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown repeatedly; the flag limits loading to the first time. It is set
    // before the call because the coroutine starts running at once.
    if (!m_loaded) {
        m_loaded = true;
        QCoro::Task<void> loading = foldersPanelLoad(m_model);
    }
}

void FoldersPanel::keyPressEvent(QKeyEvent *event)
{
    // Nothing touches the panel after the callback, since closing is what takes it down. Without a
    // callback Escape is handled like other keys.
    if (event->key() == Qt::Key_Escape && m_close) {
        m_close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quillary
