/*
 * Turns a seed into a fixed list of queued writes and works out, from that list alone, what the
 * service should hold afterwards. makeScript() draws each step from one seeded generator, over the
 * fixed ids in targets() or ids built from the step number. expectedState() then replays the list
 * in order into a map, while expectedSaved() counts the saves, which have no key to overwrite.
 * Callers that must agree on the writes have to pass the same seed and length.
 */
#include "KilledReplayScript.h"

#include <QRandomGenerator>

namespace quillary::killtest {

namespace {

using Kind = OpQueue::Kind;

// Numbers from zero: "pin-" with a count of 3 gives pin-0, pin-1 and pin-2.
QStringList named(const QString &prefix, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names.append(prefix + QString::number(i));
    }
    return names;
}

QString pick(const QStringList &from, QRandomGenerator &random)
{
    // bounded() excludes its upper limit, so the index stays in range as long as the list is not
    // empty.
    return from.at(static_cast<int>(random.bounded(static_cast<quint32>(from.size()))));
}

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

const Targets &targets()
{
    // The values fill Targets by position, and all its fields have the same type, so swapping two
    // lists here would still compile.
    static const Targets targets{named(QStringLiteral("pin-"), 3), named(QStringLiteral("move-"), 3),
                                 named(QStringLiteral("folder-"), 4), named(QStringLiteral("title-"), 3),
                                 named(QStringLiteral("note-"), 3)};
    return targets;
}

bool isSaved(OpQueue::Kind kind)
{
    return kind == Kind::saveUrl || kind == Kind::saveText;
}

QString savedContent(const Step &step)
{
    // Call this only for kinds isSaved() accepts: everything but saveUrl is looked up under
    // "text".
    return step.payload.value(step.kind == Kind::saveUrl ? QStringLiteral("url") : QStringLiteral("text"));
}

QList<Step> makeScript(quint32 seed, int length)
{
    const Targets &t = targets();
    // Every choice comes from this generator, so adding, dropping or reordering a draw changes the
    // later steps for a given seed.
    QRandomGenerator random(seed);
    QList<Step> script;
    for (int n = 0; n < length; ++n) {
        const QString number = QString::number(n);
        Step step;
        // Pins and folder moves come most often: their sends are the ones a newer write of
        // the same key overtakes.
        switch (random.bounded(13)) {
        // Pins take 3 of the 13 values but share three ids, so 150 steps hold about 35 pins and
        // the same key comes up again and again.
        case 0:
        case 1:
        case 2: {
            const QString id = pick(t.pinned, random);
            step = {Kind::pin, OpQueue::pinKey(id), {{"itemId", id}, {"pinned", flag(random.bounded(2) == 1)}}};
            break;
        }
        case 3:
        case 4: {
            const QString id = pick(t.moved, random);
            step = {Kind::moveFolder, OpQueue::folderKey(id), {{"itemId", id}, {"folderId", pick(t.folders, random)}}};
            break;
        }
        case 5:
        case 6: {
            const QString id = pick(t.titled, random);
            // The step number makes each title different, so an older write that wrongly wins
            // shows up in the comparison.
            step = {Kind::editTitle, OpQueue::titleKey(id), {{"itemId", id}, {"title", QStringLiteral("Title of step ") + number}}};
            break;
        }
        case 7:
        case 8: {
            const QString id = pick(t.notes, random);
            step = {Kind::editNote, OpQueue::noteKey(id),
                    {{"noteId", id}, {"markdown", QStringLiteral("# %1\n\nWritten at step %2.").arg(id, number)}}};
            break;
        }
        case 9: {
            // Client-chosen note ids are lower-case UUIDs.
            const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
            step = {Kind::createNote, OpQueue::createNoteKey(id), {{"noteId", id}}};
            break;
        }
        case 10:
            step = {Kind::saveUrl, std::nullopt, {{"url", QStringLiteral("https://example.com/saved/") + number}, {"adapt", "0"}}};
            break;
        case 11:
            step = {Kind::saveText, std::nullopt,
                    {{"text", QStringLiteral("A text saved at step %1, long enough to keep.").arg(number)}, {"adapt", "0"}}};
            break;
        default: {
            // An id of its own per step means no other step touches the item, and deletedItems()
            // needs no check for duplicates.
            const QString id = QStringLiteral("doomed-") + number;
            step = {Kind::deleteItem, OpQueue::deleteKey(id),
                    {{"itemId", id}, {"permanent", flag(random.bounded(2) == 1)}, {"operationId", QStringLiteral("delete-op-") + number}}};
            break;
        }
        }
        script.append(step);
    }
    return script;
}

QStringList deletedItems(const QList<Step> &script)
{
    QStringList ids;
    for (const Step &step : script) {
        if (step.kind == Kind::deleteItem) {
            ids.append(step.payload.value("itemId"));
        }
    }
    return ids;
}

QMap<QString, QString> expectedState(const QList<Step> &script)
{
    const Targets &t = targets();
    QMap<QString, QString> state;
    // Targets the script never touches still need an entry, since the test compares key by key:
    // pins start as "0", the rest empty.
    for (const QString &id : t.pinned) {
        state.insert("pin:" + id, "0");
    }
    for (const QString &id : t.titled) {
        state.insert("title:" + id, QString());
    }
    for (const QString &id : t.moved) {
        state.insert("folder:" + id, QString());
    }
    for (const QString &id : t.notes) {
        state.insert("note:" + id, QString());
    }
    // insert() replaces the earlier value, so the last step of a key wins: pin-1 set to "1" at
    // step 4 and "0" at step 9 ends as "0".
    for (const Step &step : script) {
        const OpQueue::Payload &p = step.payload;
        switch (step.kind) {
        case Kind::pin:
            state.insert("pin:" + p.value("itemId"), p.value("pinned"));
            break;
        case Kind::moveFolder:
            state.insert("folder:" + p.value("itemId"), p.value("folderId"));
            break;
        case Kind::editTitle:
            state.insert("title:" + p.value("itemId"), p.value("title"));
            break;
        case Kind::editNote:
            state.insert("note:" + p.value("noteId"), p.value("markdown"));
            break;
        case Kind::createNote:
            state.insert("created:" + p.value("noteId"), "yes");
            break;
        case Kind::deleteItem:
            state.insert("deleted:" + p.value("itemId"), p.value("permanent") == "1" ? "gone" : "trash");
            break;
        default:
            break;
        }
    }
    return state;
}

QMap<QString, int> expectedSaved(const QList<Step> &script)
{
    QMap<QString, int> saved;
    for (const Step &step : script) {
        if (isSaved(step.kind)) {
            // A content seen for the first time starts at 0, so it counts as 1 here.
            saved[savedContent(step)] += 1;
        }
    }
    return saved;
}

} // namespace quillary::killtest
