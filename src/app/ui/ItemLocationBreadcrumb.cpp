/*
 * Shows where a library item sits as one line of folder names ending in the item's kind. Showing
 * the widget, or giving it an item with another id or folder name while visible, starts a numbered
 * run that clears the path and fetches the item's folder ids and the folder list side by side.
 * When both arrive and the run is still current, the parent chain becomes the path, and texts,
 * tooltip and size hint follow from it. Hiding raises the run number, so late results are dropped.
 */
#include "app/ui/ItemLocationBreadcrumb.h"

#include "api/APIClient.h"
#include "api/LibraryItemDisplay.h"
#include "app/ui/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QSet>

namespace quillary {

namespace {

const QString separator = QStringLiteral(" / ");

} // namespace

ItemLocationBreadcrumb::ItemLocationBreadcrumb(const LibraryItem &item, QWidget *parent, FolderSource source)
    : QWidget(parent)
    , m_item(item)
    , m_source(std::move(source))
{
    // Each missing member is filled on its own, so a caller may replace one request and keep the
    // other.
    if (!m_source.itemFolders) {
        m_source.itemFolders = [](QString itemId) { return APIClient::shared().fetchItemFolders(std::move(itemId)); };
    }
    if (!m_source.folders) {
        m_source.folders = [] { return APIClient::shared().fetchFolders(); };
    }
    setFont(Theme::displayFont(13, MDFontWeight::medium));
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Theme::muted);
    setPalette(colours);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateTexts();
}

QString ItemLocationBreadcrumb::fullText(const LibraryItem &item, const QStringList &path)
{
    const QString kind = kindLabel(item);
    // A loaded path wins over the item's own folder name: {"Work", "Clients"} with kind "Note"
    // gives "Work / Clients / Note".
    if (!path.isEmpty()) {
        return (path + QStringList{kind}).join(separator);
    }
    if (item.folderName) {
        return *item.folderName + separator + kind;
    }
    return QStringLiteral("Library");
}

QString ItemLocationBreadcrumb::shortText(const LibraryItem &item, const QStringList &path)
{
    // With a single folder, ".." would stand for nothing, so the full text is returned.
    if (path.size() >= 2) {
        return QStringLiteral("..") + separator + path.last() + separator + kindLabel(item);
    }
    return fullText(item, path);
}

QStringList ItemLocationBreadcrumb::folderPath(const QStringList &itemFolderIds, const QList<Folder> &folders)
{
    QStringList names;
    if (itemFolderIds.isEmpty()) {
        return names;
    }
    QSet<QString> visited;
    // Just the first id counts when an item lies in several folders.
    std::optional<QString> current = itemFolderIds.first();
    while (current) {
        // A parent loop such as A to B to A ends here with both names collected once.
        if (visited.contains(*current)) {
            break;
        }
        visited.insert(*current);
        const auto found = std::find_if(folders.begin(), folders.end(), [&](const Folder &folder) { return folder.id == *current; });
        if (found == folders.end()) {
            break;
        }
        // The walk climbs from the innermost folder, so prepending yields top-level-first order:
        // "Web", then "Clients / Web", then "Work / Clients / Web".
        names.prepend(found->name);
        current = found->parentId;
    }
    return names;
}

QString ItemLocationBreadcrumb::shownText() const
{
    const QFontMetrics metrics(font());
    const QString full = fullText();
    if (metrics.horizontalAdvance(full) <= width()) {
        return full;
    }
    // Eliding on the left keeps the end of the text, the nearest folder and the kind, readable
    // longest.
    return metrics.elidedText(shortText(), Qt::ElideLeft, width());
}

QSize ItemLocationBreadcrumb::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(fullText()), metrics.height()};
}

QSize ItemLocationBreadcrumb::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the crumb below its hint; shownText() then shortens the
    // text.
    return {0, QFontMetrics(font()).height()};
}

void ItemLocationBreadcrumb::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

void ItemLocationBreadcrumb::setItem(const LibraryItem &item)
{
    // Taken before m_item is replaced, or the comparison below would never see a change.
    const QString oldKey = loadKey();
    m_item = item;
    updateTexts();
    if (loadKey() != oldKey && isVisible()) {
        startLoad();
    }
}

QString ItemLocationBreadcrumb::loadKey() const
{
    return m_item.userItemId + m_item.folderName.value_or(QString());
}

void ItemLocationBreadcrumb::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A finished load has cleared m_loading, so showing again fetches afresh; a load still running
    // for the same key is left alone.
    if (!m_loading || m_loadingKey != loadKey()) {
        startLoad();
    }
}

void ItemLocationBreadcrumb::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hidden view drops its run; showing it again starts a new one.
    ++m_run;
    m_loading = false;
}

void ItemLocationBreadcrumb::startLoad()
{
    const quint64 run = ++m_run;
    // Set before loadPath(), which can run to its end within the call when the tasks are already
    // finished, and clears m_loading itself.
    m_loading = true;
    m_loadingKey = loadKey();
    setPath({});
    loadPath(run, m_item.userItemId);
}

void ItemLocationBreadcrumb::setPath(const QStringList &path)
{
    if (m_path == path) {
        return;
    }
    m_path = path;
    updateTexts();
    // Emitted last, so listeners already see the new path and tooltip.
    Q_EMIT pathChanged();
}

void ItemLocationBreadcrumb::updateTexts()
{
    const QString full = fullText();
    setToolTip(full);
    setAccessibleName(full);
    updateGeometry();
    update();
}

QCoro::Task<void> ItemLocationBreadcrumb::loadPath(quint64 run, QString itemId)
{
    // The widget may be destroyed while a request is awaited, so members are reached through this
    // pointer after the awaits.
    QPointer<ItemLocationBreadcrumb> self(this);
    // Both requests start now and run side by side; the ids are awaited first.
    QCoro::Task<QStringList> idsTask = m_source.itemFolders(itemId);
    QCoro::Task<FoldersResponse> foldersTask = m_source.folders();
    bool failed = false;
    QStringList ids;
    FoldersResponse folders;
    try {
        ids = co_await std::move(idsTask);
    } catch (...) {
        // A path that cannot be fetched leaves the item's own folder name showing: a shorter
        // crumb is all a failed lookup costs, and the page around it shows connection trouble.
        failed = true;
    }
    // Awaited even after a failure, so the request never outlives its run unobserved.
    try {
        folders = co_await std::move(foldersTask);
    } catch (...) {
        // As above: the fallback text stays.
        failed = true;
    }
    // If run 3 was waiting and a hide made m_run 4, run 3 leaves here without touching m_loading,
    // which belongs to the newer state.
    if (!self || self->m_run != run) {
        co_return;
    }
    self->m_loading = false;
    if (failed) {
        co_return;
    }
    self->setPath(folderPath(ids, folders.folders));
}

} // namespace quillary
