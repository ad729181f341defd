#pragma once

#include "markdown/MDAttributes.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <vector>

namespace quillary {

// The editor text as a plain value: a string and, over it, runs of equal attributes. Adjacent
// runs with equal attributes are always merged, so the runs are the maximal attribute ranges
// that the writer enumerates. Offsets are UTF-16 units, as in QString.
//
// The conversions of the note dialect work on this value so that they run without a text
// widget; MarkdownTextDocumentBridge loads it into a QTextDocument and reads it back.
class MDAttributedString {
public:
    // Runs share their attribute values: most runs of a note carry one of a few block styles.
    using SharedAttributes = std::shared_ptr<const MDAttributes>;
    struct Run {
        qsizetype start = 0;
        SharedAttributes attributes;
    };

    MDAttributedString() = default;
    MDAttributedString(const QString &text, const MDAttributes &attributes);

    [[nodiscard]] const QString &string() const { return m_text; }
    [[nodiscard]] qsizetype length() const { return m_text.size(); }
    [[nodiscard]] bool isEmpty() const { return m_text.isEmpty(); }

    void reserve(qsizetype characters, qsizetype runs);
    void append(QStringView text, const MDAttributes &attributes);
    void append(QStringView text, const SharedAttributes &attributes);
    void append(const MDAttributedString &other);

    // The attributes of the character at pos (0 <= pos < length()).
    [[nodiscard]] const MDAttributes &attributesAt(qsizetype pos) const;
    [[nodiscard]] qsizetype runIndexAt(qsizetype pos) const;
    // The same, looked for first from the run at hint (any value will do): a walk through the
    // text in order finds each run at once instead of searching all of them again.
    [[nodiscard]] qsizetype runIndexAt(qsizetype pos, qsizetype hint) const;
    [[nodiscard]] qsizetype runCount() const { return qsizetype(m_runs.size()); }
    [[nodiscard]] qsizetype runStart(qsizetype index) const { return m_runs[size_t(index)].start; }
    [[nodiscard]] qsizetype runEnd(qsizetype index) const;
    [[nodiscard]] const MDAttributes &runAttributes(qsizetype index) const { return *m_runs[size_t(index)].attributes; }

    // Changes the attributes of every character in [start, start + length).
    void modifyAttributes(qsizetype start, qsizetype length, const std::function<void(MDAttributes &)> &change);
    // Replaces the characters of [start, start + length) by other.
    void replace(qsizetype start, qsizetype length, const MDAttributedString &other);

    [[nodiscard]] MDAttributedString mid(qsizetype start, qsizetype length) const;
    // Makes this value equal to other in buffers of its own, reused where they are large
    // enough. Unlike assignment, no character is shared: a long text that goes on changing
    // is not copied whole at its next change because this keeps it.
    void copyFrom(const MDAttributedString &other);

    bool operator==(const MDAttributedString &other) const;

private:
    static bool same(const SharedAttributes &a, const SharedAttributes &b) { return a == b || *a == *b; }
    void mergeAround(qsizetype firstRun, qsizetype lastRun);
    // Makes a run start at pos (0 < pos < length()); returns its index.
    qsizetype splitAt(qsizetype pos);

    QString m_text;
    std::vector<Run> m_runs;
};

} // namespace quillary
