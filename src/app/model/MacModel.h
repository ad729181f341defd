#pragma once

#include <QObject>

#include <functional>

namespace quillary {

class APIClient;
class Clock;
class ItemTrash;
class LibraryStore;
class NoteBirth;
class NotificationBus;
class OpQueue;
class UserDefaults;

// The one model of the main window: it routes every user action (session phase, navigation,
// the library list and its actions, sign-in and sign-out) and publishes its state by signals.
class MacModel : public QObject {
    Q_OBJECT
public:
    // What the model works with; the app passes the shared instances, tests their own.
    struct Services {
        APIClient *api = nullptr;
        // The local store can be missing (it failed to open), so it is asked for each time.
        std::function<LibraryStore *()> store;
        OpQueue *queue = nullptr;
        ItemTrash *trash = nullptr;
        NoteBirth *noteBirth = nullptr;
        NotificationBus *bus = nullptr;
        Clock *clock = nullptr;
        UserDefaults *defaults = nullptr;
    };

    explicit MacModel(Services services, QObject *parent = nullptr);
    ~MacModel() override;

    // --- Session, start-up and navigation ---

    // --- Library list: pages, scope, sort, search and selection ---

    // --- Item, note and folder actions ---

    // --- Sign-in, sign-out and the local data wipe ---

private:
    Services m_services;
};

} // namespace quillary
