#pragma once

#include <QObject>
#include <QPointer>

namespace quillary {

class MacModel;

// The owner of the tray icon and its quick-capture panel. Quick capture is not part of the
// window yet: installing only remembers the model, once, so a second window's start-up makes
// nothing twice.
class MacStatusController : public QObject {
    Q_OBJECT
public:
    explicit MacStatusController(QObject *parent = nullptr);

    static MacStatusController &shared();

    void installStatusItem(MacModel *model);
    MacModel *model() const;

private:
    QPointer<MacModel> m_model;
};

} // namespace quillary
