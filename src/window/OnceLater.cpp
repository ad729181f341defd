/*
 * Holds one call and runs it on whichever timer fires first, the 2000 ms one or the requested
 * immediate one.
 */
#include "OnceLater.h"

#include <QTimer>

#include <utility>

namespace quillary {

OnceLater::OnceLater(QObject *parent, std::function<void()> run)
    : QObject(parent)
    , m_run(std::move(run))
{
    QTimer::singleShot(2000, this, &OnceLater::runOnce);
}

void OnceLater::runNextTurn()
{
    QTimer::singleShot(0, this, &OnceLater::runOnce);
}

void OnceLater::runOnce()
{
    if (m_run) {
        // Emptied before the call, so a timer firing during it finds nothing to run.
        std::exchange(m_run, nullptr)();
        deleteLater();
    }
}

} // namespace quillary
