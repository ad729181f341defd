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

} // namespace quillary
