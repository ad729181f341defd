#include "DeveloperProbes.h"
#include "platform/PrivateFile.h"

#include "api/APIClient.h"
#include "api/ItemNote.h"
#include "app/model/DeepLink.h"
#include "app/model/AppModel.h"
#include "media/Playback.h"
#include "platform/Clock.h"
#include "platform/QuillaryError.h"

#include <QApplication>
#include <QFileInfo>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QWidget>

#include <cmath>

#ifndef QUILLARY_DEVELOPER_PROBES_BUILD
#define QUILLARY_DEVELOPER_PROBES_BUILD 0
#endif

namespace quillary {

namespace {

// A tall scroll view starting this far right of the window's left edge lies beside the rail
// and sidebar, so it is the page's own.
constexpr int kContentLeftEdge = 420;
// The scale of a screen is at most this; more is not a screen.
constexpr double kMaxScale = 16;
constexpr qint64 kDockWaitMs = 2000;

bool within(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuillaryError &e) {
        return e.userText();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        // Only for the probe's log line: an error that names nothing.
        return QStringLiteral("unknown error");
    }
}

void writeLog(const QString &text)
{
    // A failed write is dropped: nobody but the developer's script reads it.
    DeveloperProbes::writeReport(DeveloperProbes::reportFolder(), QString::fromLatin1(DeveloperProbes::kLogFile),
                                 text.toUtf8());
}

// The editor's text view lives in a library above this one; it is known by its class name.
bool isEditorTextView(const QObject *object)
{
    for (const QMetaObject *meta = object->metaObject(); meta; meta = meta->superClass()) {
        const QByteArrayView name(meta->className());
        if (name == "EditorTextView" || name.endsWith("::EditorTextView")) {
            return true;
        }
    }
    return false;
}

bool isScrollCandidate(const QScrollArea *area)
{
    const QWidget *document = area->widget();
    return area->height() > 300 && document && document->height() > area->height() + 50;
}

// Hidden widgets are pages the window does not show (a stack's other pages), not views on screen.
QList<QWidget *> shownChildren(const QWidget *view)
{
    QList<QWidget *> children;
    for (QObject *child : view->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && !widget->isWindow() && !widget->isHidden()) {
            children.append(widget);
        }
    }
    return children;
}

} // namespace

bool DeveloperProbes::developerBuild()
{
    return QUILLARY_DEVELOPER_PROBES_BUILD != 0;
}

bool DeveloperProbes::switchedOn(bool developerBuild, const QByteArray &variable)
{
    return developerBuild && variable == "1";
}

bool DeveloperProbes::installIfSwitchedOn(AppModel &model)
{
    if (!switchedOn(developerBuild(), qgetenv(kEnvironmentVariable))) {
        return false;
    }
    install(model);
    return true;
}

void DeveloperProbes::install(AppModel &model)
{
    // The model owns the handler, so it never outlives the model it refers to.
    AppModel *target = &model;
    model.setDeveloperProbeHandler([target](const DeepLink &link) { run(*target, link); });
}

void DeveloperProbes::run(AppModel &model, const DeepLink &link)
{
    switch (link.command) {
    case DeepLinkCommand::frame:
        runFrame(link);
        return;
    case DeepLinkCommand::debugDock: {
        model.navigation().navigate(AppModel::Destination::library);
        QCoro::Task<void> dock = runDockProbe(QPointer<AppModel>(&model));
        return;
    }
    case DeepLinkCommand::debugUndock:
        runUndock();
        return;
    case DeepLinkCommand::debugScroll:
        runScroll(link);
        return;
    case DeepLinkCommand::debugShare:
        if (const std::optional<QString> id = model.library().selectedId()) {
            QCoro::Task<void> share = runShareProbe(model.services().api, *id);
        }
        return;
    default:
        return;
    }
}

QString DeveloperProbes::reportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

bool DeveloperProbes::writeReport(const QString &folder, const QString &name, const QByteArray &data)
{
    if (folder.isEmpty()) {
        return false;
    }
    // The runtime folder is the session's own: a missing one is not made here.
    if (!QFileInfo(folder).isDir()) {
        return false;
    }
    // Readable by the user alone from its first byte, whatever the file it replaces allowed.
    return PrivateFile::writeAtomically(QDir(folder).filePath(name), data).ok;
}

std::optional<QJsonObject> DeveloperProbes::frameReport(double x, double y, double w, double h, double scale)
{
    if (!within(x, -kMaxCoordinate, kMaxCoordinate) || !within(y, -kMaxCoordinate, kMaxCoordinate)
        || !within(w, 1, kMaxCoordinate) || !within(h, 1, kMaxCoordinate) || !within(scale, 0, kMaxScale)
        || scale == 0) {
        return std::nullopt;
    }
    const auto pixels = [scale](double points) { return static_cast<qint64>(std::trunc(points * scale)); };
    return QJsonObject{{QStringLiteral("x"), pixels(x)},
                       {QStringLiteral("y"), pixels(y)},
                       {QStringLiteral("w"), pixels(w)},
                       {QStringLiteral("h"), pixels(h)}};
}

void DeveloperProbes::runFrame(const DeepLink &link)
{
    const double x = link.queryNumber(QStringLiteral("x"), 100);
    const double y = link.queryNumber(QStringLiteral("y"), 60);
    const double w = link.queryNumber(QStringLiteral("w"), 1600);
    const double h = link.queryNumber(QStringLiteral("h"), 1000);
    QWidget *window = firstVisibleWindow();
    if (!window) {
        return;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const std::optional<QJsonObject> report = frameReport(x, y, w, h, screen->devicePixelRatio());
    if (!report) {
        // A rejected number leaves the window where it is and writes nothing.
        return;
    }
    // Qt measures from the top-left corner already: the screen's origin plus the offsets.
    const QRect area = screen->geometry();
    window->setGeometry(area.x() + qRound(x), area.y() + qRound(y), qRound(w), qRound(h));
    window->update();
    writeReport(reportFolder(), QString::fromLatin1(kFrameFile), QJsonDocument(*report).toJson(QJsonDocument::Compact));
}

void DeveloperProbes::runScroll(const DeepLink &link)
{
    const double dy = link.queryNumber(QStringLiteral("dy"), 800);
    if (!within(dy, -kMaxScroll, kMaxScroll)) {
        return;
    }
    QScrollArea *area = mainContentScrollView();
    if (!area) {
        return;
    }
    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(bar->value() + qRound(dy));
}

void DeveloperProbes::runUndock()
{
    // The player shows inline again.
    Playback::shared().setDocked(false);
}

QCoro::Task<void> DeveloperProbes::runDockProbe(QPointer<AppModel> model)
{
    if (!model) {
        co_return;
    }
    if (model->library().items().isEmpty()) {
        try {
            QCoro::Task<void> load = model->library().reload();
            co_await std::move(load);
        } catch (...) {
            // The probe looks at whatever the lists hold.
        }
        if (!model) {
            co_return;
        }
    }
    std::optional<QString> videoId;
    for (const QList<LibraryItem> *rows : {&model->library().pinned(), &model->library().items()}) {
        for (const LibraryItem &row : *rows) {
            if (row.mediaKind == QStringLiteral("video")) {
                videoId = row.userItemId;
                break;
            }
        }
        if (videoId) {
            break;
        }
    }
    if (!videoId) {
        writeLog(QStringLiteral("no video item"));
        co_return;
    }
    model->library().selectItem(*videoId);
    Clock *clock = model->services().clock ? model->services().clock : &Clock::shared();
    QCoro::Task<bool> wait = clock->sleep(kDockWaitMs);
    co_await std::move(wait);
    // The shared player cannot load an item yet (it only keeps whether it plays), so the
    // load yields no player.
    writeLog(QStringLiteral("player load failed"));
}

QCoro::Task<void> DeveloperProbes::runShareProbe(APIClient *api, QString itemId)
{
    QString report = QStringLiteral("share probe for ") + itemId + QLatin1Char('\n');
    if (!api) {
        co_return;
    }
    std::optional<QString> outputId;
    try {
        QCoro::Task<QList<ItemNote>> fetch = api->fetchItemOutputs(itemId, true);
        const QList<ItemNote> outputs = co_await std::move(fetch);
        for (const ItemNote &output : outputs) {
            if (output.kind == QStringLiteral("summary")) {
                outputId = output.id;
                break;
            }
        }
    } catch (...) {
        report += QStringLiteral("FAIL: ") + describe(std::current_exception()) + QLatin1Char('\n');
        writeLog(report);
        co_return;
    }
    report += QStringLiteral("summary output: ") + outputId.value_or(QStringLiteral("none")) + QLatin1Char('\n');
    try {
        QCoro::Task<ShareLink> create = api->createShareLink(itemId, outputId);
        const ShareLink link = co_await std::move(create);
        report += QStringLiteral("OK slug=") + link.slug + QLatin1Char('\n');
    } catch (...) {
        report += QStringLiteral("FAIL: ") + describe(std::current_exception()) + QLatin1Char('\n');
    }
    writeLog(report);
}

QWidget *DeveloperProbes::firstVisibleWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (widget->isVisible() && type != Qt::Popup && type != Qt::ToolTip) {
            return widget;
        }
    }
    return nullptr;
}

QScrollArea *DeveloperProbes::mainContentScrollView()
{
    QWidget *window = firstVisibleWindow();
    if (!window) {
        return nullptr;
    }
    QScrollArea *fallback = nullptr;
    // Depth first, the last child first, as the walk always took the top of the stack.
    QList<QWidget *> stack{window};
    while (!stack.isEmpty()) {
        QWidget *view = stack.takeLast();
        if (auto *area = qobject_cast<QScrollArea *>(view); area && isScrollCandidate(area)) {
            if (containsEditorTextView(area->widget())) {
                return area;
            }
            if (!fallback && area->mapTo(window, QPoint(0, 0)).x() > kContentLeftEdge) {
                fallback = area;
            }
        }
        stack.append(shownChildren(view));
    }
    return fallback;
}

bool DeveloperProbes::containsEditorTextView(const QWidget *view)
{
    if (!view) {
        return false;
    }
    if (isEditorTextView(view)) {
        return true;
    }
    for (const QWidget *child : shownChildren(view)) {
        if (containsEditorTextView(child)) {
            return true;
        }
    }
    return false;
}

} // namespace quillary
