#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillary {

// The start of the string value of one top-level field of a JSON object text, read from the
// bytes without decoding the rest: up to maxChars characters of it. Keys are read with the
// record key rule ("transcript_blocks" is the field "transcriptBlocks"). Each field named in
// `empty` must be missing, null or an empty array. None unless the text is plainly one object
// whose field appears once and holds a string, and the start read is one Qt's parser reads the
// same: the rest of the value is not checked, so only a full parse says the text is sound.
std::optional<QString> jsonStringFieldHead(const QByteArray &bytes, const QString &field, qsizetype maxChars,
                                           const QStringList &empty = {});

// A long string field taken out of a JSON object text whole, read as jsonStringFieldHead reads
// its start: the text with that string emptied (its quotes kept), for a parser to read the rest,
// and the string. Read so, a transcript of megabytes is unescaped once, straight into the
// string the record keeps, rather than copied through the parser's values. None whenever the
// parser must read the whole text itself (a string whose escapes or bytes this pass does not
// take exactly as the parser would).
struct JsonTakenString {
    QByteArray rest;
    QString value;
};
std::optional<JsonTakenString> takeJsonStringField(const QByteArray &bytes, const QString &field);

} // namespace quillary
