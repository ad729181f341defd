#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <utility>

namespace quillary {

// Sends the writes of one document, note or title one after the other, in the order they were
// started, while writes under different keys go out side by side. Keys: "output:<outputId>"
// for item documents, the bare note id for notes, "title:<itemId>" for titles.
// A write runs in its own task once the previous write of its key has finished, whatever that
// one's outcome; a caller that stops waiting does not stop its write. Main thread only.
class NoteWriteOrder {
public:
    using Operation = std::function<QCoro::Task<QByteArray>()>;
    struct Write;

    // A write's turn, taken when the caller starts: saves that first store their text locally
    // would otherwise queue in the order those local steps happen to end, not the call order.
    // A place dropped without running lets the next write go.
    class Place {
    public:
        Place(Place &&other) noexcept;
        Place &operator=(Place &&) = delete;
        Place(const Place &) = delete;
        ~Place();

    private:
        friend class NoteWriteOrder;
        Place(NoteWriteOrder *order, QString key, QUuid token, std::shared_ptr<Write> previous, std::shared_ptr<Write> write);

        NoteWriteOrder *m_order;
        QString m_key;
        QUuid m_token;
        std::shared_ptr<Write> m_previous;
        std::shared_ptr<Write> m_write;
    };

    static NoteWriteOrder &shared();

    Place reserve(const QString &key);

    // The operation's bytes, or its error.
    QCoro::Task<QByteArray> run(QString key, Operation operation);
    QCoro::Task<QByteArray> run(Place place, Operation operation);

    // Whether a write of the key is queued or running (its last caller not yet resumed).
    bool hasTail(const QString &key) const { return m_tails.contains(key); }
    qsizetype tailCount() const { return m_tails.size(); }

private:
    void release(const QString &key, const QUuid &token);

    QHash<QString, std::pair<QUuid, std::shared_ptr<Write>>> m_tails;
};

} // namespace quillary
