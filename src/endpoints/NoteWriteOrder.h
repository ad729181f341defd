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

    static NoteWriteOrder &shared();

    // The operation's bytes, or its error.
    QCoro::Task<QByteArray> run(QString key, Operation operation);

    // Whether a write of the key is queued or running (its last caller not yet resumed).
    bool hasTail(const QString &key) const { return m_tails.contains(key); }
    qsizetype tailCount() const { return m_tails.size(); }

    struct Write;

private:
    QHash<QString, std::pair<QUuid, std::shared_ptr<Write>>> m_tails;
};

} // namespace quillary
