#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

namespace quillary {

class LibraryStore;
class MacMainWindow;
class MacModel;
class MacUpdater;
class NotificationBus;

// The application: the updater and crash reporting start before any window, the one model
// is made when the first window needs it, and every "quillarymac" link the desktop opens goes
// to that model and brings the existing window forward instead of opening a new one.
class QuillaryMacApp : public QObject {
    Q_OBJECT
public:
    using ModelFactory = std::function<std::unique_ptr<MacModel>()>;

    QuillaryMacApp(ModelFactory makeModel, NotificationBus &bus, QObject *parent = nullptr);
    ~QuillaryMacApp() override;

    MacUpdater &updater() const { return m_updater; }
    // Made on first use and kept for the run.
    MacModel *model();

    // The window, made on first use.
    MacMainWindow *window();
    // Hands each link to the model and raises the window.
    void openURLs(const QStringList &urls);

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
    MacUpdater &m_updater;
    std::unique_ptr<MacModel> m_model;
    std::unique_ptr<MacMainWindow> m_window;
    std::function<LibraryStore *()> m_store;
};

} // namespace quillary
