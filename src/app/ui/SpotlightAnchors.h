#pragma once

#include "app/model/SpotlightSteps.h"

#include <QObject>
#include <QTimer>

#include <optional>

class QWidget;

namespace quillary {

// The tour's targets on screen. A view marks the widget that shows a target; the registry then
// follows that widget's show, hide, move, resize and destruction and says when the set or the
// places of the marked widgets may have changed, once per turn of the event loop.
class SpotlightAnchors : public QObject {
    Q_OBJECT
public:
    static SpotlightAnchors &shared();

    // Marks widget as showing target; a widget shows at most one target.
    static void mark(QWidget *widget, SpotlightTarget target);
    static std::optional<SpotlightTarget> targetOf(const QWidget *widget);

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SpotlightAnchors();
    void follow(QWidget *widget);
    void noteChange();

    QTimer m_coalesce;
};

} // namespace quillary
