#pragma once

// The writes a user queues in the kill runs, made the same from one seed in the test and in
// the process it kills, and what the service holds once all of them went through.
#include "store/OpQueue.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace quillary::killtest {

// One queued write, exactly as the endpoints queue it.
struct Step {
    OpQueue::Kind kind = OpQueue::Kind::pin;
    std::optional<QString> key;
    OpQueue::Payload payload;
};

// Items the service holds before the run, each written by one kind of step only, so the last
// queued write of a key decides its state whatever the order of sends.
struct Targets {
    QStringList pinned;
    QStringList moved;
    QStringList folders;
    QStringList titled;
    QStringList notes;
};
const Targets &targets();

QList<Step> makeScript(quint32 seed, int length);

// The items deleted by the script (each once).
QStringList deletedItems(const QList<Step> &script);

// What a saved link or text is known by: its link, or its text.
QString savedContent(const Step &step);
bool isSaved(OpQueue::Kind kind);

// The state the service ends in once every write went through once: "pin:<id>", "title:<id>",
// "folder:<id>" (the last folder queued), "note:<id>" (its text), "created:<id>" and
// "deleted:<id>" ("trash" or "gone"). Saved links and texts are counted apart.
QMap<QString, QString> expectedState(const QList<Step> &script);
QMap<QString, int> expectedSaved(const QList<Step> &script);

} // namespace quillary::killtest
