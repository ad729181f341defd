#pragma once

#include "api/LibraryItem.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class LibraryStore;
class OpQueue;

// True when the text is absent or only white space and line breaks.
bool isBlankText(const std::optional<QString> &text);

// Notes created on this device before the service knows them: an empty note stays a draft in
// memory (an abandoned one leaves no trace); a note with text is committed as a local row and
// its creation queued. Main thread only.
class NoteBirth : public QObject {
    Q_OBJECT
public:
    struct Draft {
        LibraryItem row;
        std::optional<QString> folderId;
    };
    struct Committed {
        LibraryItem row;
        // The immediate creation attempt (true when it reached the service).
        QCoro::Task<bool> creation;
    };
    // What a save of a note's text is to do about the note's birth.
    struct SaveTurn {
        // False: nothing is stored or sent (a blank draft, a note thrown away).
        bool send = true;
        // The note this save gave birth to; its listing is the caller's.
        std::optional<Committed> born;
    };

    static NoteBirth &shared();
    // queue and store: providers, so tests give their own; the store provider may return null.
    NoteBirth(std::function<OpQueue &()> queue, std::function<LibraryStore *()> store, QObject *parent = nullptr);

    const QMap<QString, Draft> &drafts() const { return m_drafts; }
    const QSet<QString> &bornHere() const { return m_bornHere; }
    const QSet<QString> &discarded() const { return m_discarded; }
    void addDraft(const QString &noteId, Draft draft);
    // Forgets drafts, born and discarded notes (owner change, sign-out).
    void clear();

    bool hasDraft(const QString &noteId) const { return m_drafts.contains(noteId); }
    // The note is no draft any more and its creation is not queued yet (its row is being
    // written); commitEnded tells when its creation is queued and tried.
    bool isCommitting(const QString &noteId) const { return m_committing.contains(noteId); }
    // The local row is written before the creation is queued, so a replay sees it as local.
    QCoro::Task<std::optional<Committed>> commitNote(QString noteId);
    QCoro::Task<std::optional<Committed>> commitIfNotBlank(QString noteId, QString text);
    // The one decision every save of a note's text goes through (the canvas, the app model,
    // quick capture, the endpoint that chat and the queue's replay call): a note thrown away
    // sends nothing; a draft stays a draft while its text is blank and is committed by its
    // first text; any other note just sends. Asked once per save.
    QCoro::Task<SaveTurn> beforeSave(QString noteId, QString text);
    QCoro::Task<void> discard(QString noteId);
    // Forgets a draft that stayed blank. Nothing of it was stored or queued, so nothing is
    // sent; later saves of the id are skipped.
    void discardDraft(const QString &noteId);
    // Once per run: removes the notes an earlier run created and left empty; their ids.
    QCoro::Task<QStringList> discardLeftovers();
    QCoro::Task<bool> hasContent(QString noteId);

Q_SIGNALS:
    void draftsChanged();
    void commitEnded(const QString &noteId);

private:
    std::function<OpQueue &()> m_queue;
    std::function<LibraryStore *()> m_store;
    QMap<QString, Draft> m_drafts;
    QSet<QString> m_bornHere;
    QSet<QString> m_discarded;
    QSet<QString> m_committing;
    bool m_leftoversChecked = false;
};

} // namespace quillary
