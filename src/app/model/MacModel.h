#pragma once

#include <QObject>

namespace quillary {

// The one model of the main window: it routes every user action (session phase, navigation,
// the library list and its actions, sign-in and sign-out) and publishes its state by signals.
class MacModel : public QObject {
    Q_OBJECT
public:
    explicit MacModel(QObject* parent = nullptr);
    ~MacModel() override;

    // --- Session, start-up and navigation ---

    // --- Library list: pages, scope, sort, search and selection ---

    // --- Item, note and folder actions ---

    // --- Sign-in, sign-out and the local data wipe ---
};

} // namespace quillary
