#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

namespace quillary {

class LibraryStore;
class MainWindow;
class AppModel;
class Updater;
class NotificationBus;

// The application: the updater and crash reporting start before any window, the one model
// is made when the first window needs it, and every "quillarymac" link the desktop opens goes
// to that model and brings the existing window forward instead of opening a new one.
class QuillaryApp : public QObject {
    Q_OBJECT
public:
    using ModelFactory = std::function<std::unique_ptr<AppModel>()>;

    QuillaryApp(ModelFactory makeModel, NotificationBus &bus, QObject *parent = nullptr);
    ~QuillaryApp() override;

    Updater &updater() const { return m_updater; }
    // Made on first use and kept for the run.
    AppModel *model();

    // The window, made on first use.
    MainWindow *window();
    // Hands each link to the model and brings the window forward. `activationToken` is the
    // desktop's leave to take the keyboard, given to the start that handed the links over.
    void openURLs(const QStringList &urls, const QString &activationToken = {});

    // The store whose queued reads and writes are run before the process ends.
    void setStore(std::function<LibraryStore *()> store);

private:
    void activationChanged(Qt::ApplicationState state);
    // On quit: the window goes first (its views hand over their final saves), the model's
    // requests in flight are ended, then the store's worker finishes what it was given, within
    // a bound.
    void finishBeforeQuit();

    ModelFactory m_makeModel;
    NotificationBus &m_bus;
    Updater &m_updater;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<MainWindow> m_window;
    std::function<LibraryStore *()> m_store;
};

} // namespace quillary
