/*
 * Supplies the tour's texts and the list arithmetic that SpotlightGuideController builds on. The
 * catalog gives the full ordered steps for a surface and flow, visibleSteps() narrows them to what
 * a page shows, and remapIndex() carries the current position from one narrowed list to the next.
 * Catalog order is the common measure: filtering preserves it, and a lost step's successor is
 * found by it. The remaining functions turn enum values into stored or transmitted text and back,
 * and derive the welcome note's id from the user id. Nothing here keeps state between calls.
 */
#include "app/model/SpotlightSteps.h"

#include <QCryptographicHash>

namespace quillary {

namespace {

struct TargetName {
    SpotlightTarget target;
    const char *raw;
};

// rawValue() uses the enum value as an index into this table, so the rows must follow the
// enumerators' order and cover each of them. A row out of place would give the wrong name there,
// although the lookup by text would still work.
constexpr TargetName kSpotlightTargetNames[] = {
    {SpotlightTarget::saveBar, "saveBar"},         {SpotlightTarget::record, "record"},
    {SpotlightTarget::newNote, "newNote"},         {SpotlightTarget::welcomeNote, "welcomeNote"},
    {SpotlightTarget::library, "library"},         {SpotlightTarget::chat, "chat"},
    {SpotlightTarget::map, "map"},                 {SpotlightTarget::itemTitle, "itemTitle"},
    {SpotlightTarget::itemBody, "itemBody"},       {SpotlightTarget::itemTabs, "itemTabs"},
    {SpotlightTarget::itemAdd, "itemAdd"},         {SpotlightTarget::itemChat, "itemChat"},
    {SpotlightTarget::libraryList, "libraryList"}, {SpotlightTarget::folders, "folders"},
};

SpotlightStep tourStep(const char *id, QList<SpotlightTarget> targets, SpotlightPage page, bool side,
                       const char *title, const char *body, std::optional<double> maxHeight = std::nullopt)
{
    // The struct is filled by position, and its order differs from this function's parameters: a
    // member moved in SpotlightStep must be moved here too.
    return SpotlightStep{QString::fromUtf8(id), std::move(targets), QString::fromUtf8(title), QString::fromUtf8(body),
                         side, page, maxHeight};
}

} // namespace

QString rawValue(SpotlightTarget target)
{
    return QString::fromLatin1(kSpotlightTargetNames[static_cast<int>(target)].raw);
}

QString rawValue(SpotlightPage page)
{
    switch (page) {
    case SpotlightPage::home:
        return QStringLiteral("home");
    case SpotlightPage::note:
        return QStringLiteral("note");
    case SpotlightPage::library:
        return QStringLiteral("library");
    }
    // Reached just for a value outside the enumerators, which yields an empty string.
    return {};
}

// The text is part of the local record's key and is sent to the service, so a new spelling would
// lose sight of the records already stored.
QString rawValue(SpotlightSurface surface)
{
    return surface == SpotlightSurface::mac ? QStringLiteral("mac") : QStringLiteral("ios");
}

// The match is exact and case-sensitive; unknown text gives none rather than a default.
std::optional<SpotlightTarget> spotlightTargetFromRaw(const QString &raw)
{
    for (const TargetName &name : kSpotlightTargetNames) {
        if (raw == QLatin1String(name.raw)) {
            return name.target;
        }
    }
    return std::nullopt;
}

std::optional<SpotlightPage> spotlightPageFromRaw(const QString &raw)
{
    // Comparing with rawValue() keeps both directions in step, but a new page has to be added to
    // this list to be recognised.
    for (const SpotlightPage page : {SpotlightPage::home, SpotlightPage::note, SpotlightPage::library}) {
        if (raw == rawValue(page)) {
            return page;
        }
    }
    return std::nullopt;
}

std::optional<SpotlightSurface> spotlightSurfaceFromRaw(const QString &raw)
{
    for (const SpotlightSurface surface : {SpotlightSurface::mac, SpotlightSurface::ios}) {
        if (raw == rawValue(surface)) {
            return surface;
        }
    }
    return std::nullopt;
}

QList<SpotlightTarget> allSpotlightTargets()
{
    QList<SpotlightTarget> targets;
    for (const TargetName &name : kSpotlightTargetNames) {
        targets.append(name.target);
    }
    return targets;
}

// Order and ids both carry meaning. Positions in this list decide which step follows a missing
// one, and ids must be unique within a flow because lookups stop at the first match. Home steps
// lead in both flows, so a tour starts without a page change. The welcome note flow has 12 steps
// over three pages; the fallback has 6, all on the home page.
QList<SpotlightStep> SpotlightStep::catalog(SpotlightSurface surface, SpotlightFlow flow)
{
    using T = SpotlightTarget;
    using P = SpotlightPage;
    // The surface changes this text alone; steps and order are the same on both.
    const char *saveBody = surface == SpotlightSurface::mac
                               ? "Paste a link, upload a file, or bulk import several at once. Quillary makes an "
                                 "adaptive summary of each."
                               : "Paste a link or upload a file. Quillary makes an adaptive summary of each.";
    QList<SpotlightStep> steps{
        tourStep("save", {T::saveBar}, P::home, false, "Save", saveBody),
        tourStep("record", {T::record}, P::home, false, "Record",
                 "Record a meeting or lecture, or dictate a note. Quillary transcribes it with who said what."),
        tourStep("new-note", {T::newNote}, P::home, false, "New note",
                 "Write your own notes. They live alongside everything you save."),
    };
    const char *chatBody = "Ask across everything you've saved. Turn on Web when you want more.";
    if (flow == SpotlightFlow::welcomeNote) {
        // The steps from here on leave the home page, so reaching them takes a navigation request
        // that names the welcome note.
        steps << tourStep("item-title", {T::itemTitle}, P::note, false, "Your welcome note",
                          "Everything you save opens as an item like this one. Its title is yours to rename anytime.")
              << tourStep("item-body", {T::itemBody}, P::note, false, "Read and edit",
                          "Read it and edit it right here. Your changes save as you type.", 200.0)
              << tourStep("item-tabs", {T::itemTabs}, P::note, false, "Tabs",
                          "An item can hold several documents as tabs: your notes, summaries and creations. "
                          "Switch between them here.")
              << tourStep("item-add", {T::itemAdd}, P::note, false, "New note and Create",
                          "Add your own note as a new tab, or create something new from this item.")
              << tourStep("item-chat", {T::itemChat}, P::note, false, "Item chat",
                          "Chat here to ask questions about just this item.")
              << tourStep("library-list", {T::libraryList, T::library}, P::library, true, "Library",
                          "Everything you save lives in your library. Open any item to read it, add tabs and chat "
                          "with it.")
              << tourStep("folders", {T::folders}, P::library, false, "Folders",
                          "Sort items into folders, and open your folders here.")
              << tourStep("chat", {T::chat}, P::library, true, "Quillary Chat", chatBody)
              << tourStep("map", {T::map}, P::library, true, "Map", "See how your ideas connect.");
    } else {
        // One present target is enough for a step to be shown, so this one holds with either the
        // welcome note or the library on screen.
        steps << tourStep("library", {T::welcomeNote, T::library}, P::home, true, "Library",
                          "Everything you save lives here. Open an item to read its summary, add tabs and chat with "
                          "it.")
              << tourStep("chat", {T::chat}, P::home, true, "Quillary Chat", chatBody)
              << tourStep("map", {T::map}, P::home, true, "Map", "See how your ideas connect.");
    }
    return steps;
}

// The id is computed from the user id alone, so the same user gets the same note id on every call,
// whatever the capitals. Any change to the text hashed here would produce ids that no longer match
// existing notes.
QString welcomeNoteID(const QString &userId)
{
    const QString text = QStringLiteral("quillary:welcome-note:") + userId.toLower() + QStringLiteral(":note");
    // A SHA-256 hash has 32 bytes and a UUID 16, so the first half is used.
    QByteArray bytes = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).left(16);
    // The high four bits become the UUID version 5 and the next line sets the two variant bits. A
    // byte 0xA7 turns into 0x57 here, and 0xFF turns into 0xBF there.
    bytes[6] = static_cast<char>(0x50 | (static_cast<unsigned char>(bytes[6]) & 0x0F));
    bytes[8] = static_cast<char>(0x80 | (static_cast<unsigned char>(bytes[8]) & 0x3F));
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
           + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

// Steps on the given page are judged by the targets present, whether or not they were in the
// current list, so a step can return when its control does. Walking the catalog keeps the result
// in its order.
QList<SpotlightStep> visibleSteps(const QList<SpotlightStep> &all, const QList<SpotlightStep> &current,
                                  SpotlightPage page, const QSet<SpotlightTarget> &present)
{
    QSet<QString> currentIds;
    for (const SpotlightStep &step : current) {
        currentIds.insert(step.id);
    }
    QList<SpotlightStep> kept;
    for (const SpotlightStep &step : all) {
        if (step.page == page) {
            const bool shown = std::any_of(step.targets.cbegin(), step.targets.cend(),
                                           [&](SpotlightTarget target) { return present.contains(target); });
            if (shown) {
                kept.append(step);
            }
        } else if (currentIds.contains(step.id)) {
            // Controls of another page cannot be seen from this one, so such a step keeps the
            // membership it had.
            kept.append(step);
        }
    }
    return kept;
}

int spotlightPosition(const QString &id, const QList<SpotlightStep> &steps)
{
    for (int i = 0; i < steps.size(); ++i) {
        if (steps[i].id == id) {
            return i;
        }
    }
    return -1;
}

// Finds where the tour stands after the list changed: at the same step if it survived, otherwise
// at the next one in catalog order. If save, record and new-note lose record while it is at index
// 1, the result is 1 again, now new-note.
int remapIndex(const QList<SpotlightStep> &all, const QList<SpotlightStep> &old, int index,
               const QList<SpotlightStep> &updated)
{
    // With no old step to follow, the index is clamped into the new list: for three steps, 5
    // becomes 2 and -1 becomes 0.
    if (index < 0 || index >= old.size()) {
        if (updated.isEmpty()) {
            return -1;
        }
        return std::min(static_cast<int>(updated.size()) - 1, std::max(index, 0));
    }
    const QString id = old[index].id;
    const int kept = spotlightPosition(id, updated);
    if (kept >= 0) {
        return kept;
    }
    if (updated.isEmpty()) {
        return -1;
    }
    const int p = spotlightPosition(id, all);
    for (int i = 0; i < updated.size(); ++i) {
        if (spotlightPosition(updated[i].id, all) > p) {
            return i;
        }
    }
    // No later step is left. The caller ends the tour on this rather than jump back to a step
    // already seen.
    return -1;
}

} // namespace quillary
