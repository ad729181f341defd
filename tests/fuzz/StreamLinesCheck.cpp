// The stream line splitter: the same lines however the bytes are cut into reads, equal to the
// lines of the whole stream split at once, and none with a break inside.

#include "FuzzChecks.h"

#include "endpoints/StreamLineSplitter.h"

#include <QList>

namespace quillary::fuzz {

namespace {

// The length of the separator at i, 0 when none starts there; the whole stream is known.
qsizetype separatorAt(const QByteArray &bytes, qsizetype i)
{
    const auto byteAt = [&bytes](qsizetype k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0; };
    const unsigned char c = byteAt(i);
    if (c >= 0x0A && c <= 0x0D) {
        return 1;
    }
    if (c == 0xC2 && byteAt(i + 1) == 0x85) {
        return 2;
    }
    if (c == 0xE2 && byteAt(i + 1) == 0x80 && (byteAt(i + 2) == 0xA8 || byteAt(i + 2) == 0xA9)) {
        return 3;
    }
    return 0;
}

QList<QByteArray> linesOfWholeStream(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const qsizetype length = separatorAt(bytes, i);
        if (length == 0) {
            ++i;
            continue;
        }
        if (i > start) {
            lines.append(bytes.mid(start, i - start));
        }
        i += length;
        start = i;
    }
    if (start < bytes.size()) {
        lines.append(bytes.mid(start));
    }
    return lines;
}

// Feeds the stream in reads of the given sizes (the last size repeats); stops after `limit`
// lines by answering false, as a reader that is done does.
QList<QByteArray> linesOfReads(const QByteArray &bytes, const QList<qsizetype> &sizes, qsizetype limit)
{
    StreamLineSplitter splitter;
    QList<QByteArray> lines;
    const auto collect = [&lines, limit](QByteArrayView line) {
        lines.append(line.toByteArray());
        return lines.size() < limit;
    };
    qsizetype at = 0;
    qsizetype read = 0;
    while (at < bytes.size()) {
        const qsizetype size = std::min(std::max<qsizetype>(1, sizes[std::min(read, sizes.size() - 1)]), bytes.size() - at);
        if (!splitter.feed(QByteArrayView(bytes).sliced(at, size), collect)) {
            return lines;
        }
        at += size;
        ++read;
    }
    splitter.finish(collect);
    return lines;
}

} // namespace

std::optional<QString> checkStreamLines(const QByteArray &bytes)
{
    const QList<QByteArray> expected = linesOfWholeStream(bytes);
    // Read sizes taken from the stream itself, so the fuzzer steers the cuts too.
    QList<qsizetype> steered;
    for (const char c : bytes) {
        steered.append(static_cast<unsigned char>(c) % 7 + 1);
    }
    const QList<QList<qsizetype>> cuttings{{bytes.size()}, {1}, {2}, {3}, steered.isEmpty() ? QList<qsizetype>{1} : steered};
    for (const QList<qsizetype> &sizes : cuttings) {
        const QList<QByteArray> lines = linesOfReads(bytes, sizes, expected.size() + 1);
        if (lines != expected) {
            QString text = QStringLiteral("reads of %1 bytes give other lines:").arg(sizes.first());
            for (const QByteArray &line : lines) {
                text += QStringLiteral("\n  ") + printable(line);
            }
            return text;
        }
    }
    // A reader that stops after its first line gets exactly that line.
    if (!expected.isEmpty() && linesOfReads(bytes, {1}, 1) != expected.mid(0, 1)) {
        return QStringLiteral("a reader that stops gets other lines");
    }
    return std::nullopt;
}

} // namespace quillary::fuzz
