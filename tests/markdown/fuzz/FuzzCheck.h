#pragma once

#include "markdown/EditableMarkdownTable.h"
#include "markdown/ExtractURLs.h"
#include "markdown/NotePlainText.h"
#include "markdown/MDBlock.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/StyledInline.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillary::fuzz {

// Control characters made visible, for fault reports.
inline QString visible(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (c == u'\n') {
            out += QStringLiteral("\\n\n");
        } else if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0) || c.unicode() == 0x2028 || c.unicode() == 0x2029) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
        } else {
            out += c;
        }
    }
    return out;
}

// Runs one input through the parse and write paths. Returns a description of the fault when
// the text after one save is not a fixed point (a second round trip changes it).
inline std::optional<QString> checkMarkdownInput(const QByteArray &bytes)
{
    const QString input = QString::fromUtf8(bytes);
    const QString once = MarkdownDocument::attributedToMarkdown(MarkdownDocument::markdownToAttributed(input));
    const QString twice = MarkdownDocument::attributedToMarkdown(MarkdownDocument::markdownToAttributed(once));
    if (once != twice) {
        return QStringLiteral("not idempotent:\n--- once ---\n%1\n--- twice ---\n%2").arg(visible(once), visible(twice));
    }
    // The other readers of the same text must not fail on it either.
    (void)markdownPlainText(input);
    (void)extractURLs(input);
    (void)tableRowDisplayCells(input);
    for (const MDBlock &block : parseMarkdownBlocks(input)) {
        (void)styledInlineRuns(block.text);
        for (const MDListItem &item : block.items) {
            (void)styledInlineRuns(item.text);
        }
        (void)orderedDisplayNumbers(block.items);
    }
    if (auto table = EditableMarkdownTable::parse(input)) {
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int c = 0; c < table->columnCount; ++c) {
                const QString raw = table->cell(r, c).value_or(QString());
                const QString same = MarkdownDocument::tableCellMarkdown(MarkdownDocument::tableCellToAttributed(raw), raw);
                if (same != raw) {
                    return QStringLiteral("cell changed by an edit without change: %1 -> %2").arg(raw, same);
                }
                const QString fresh = MarkdownDocument::tableCellMarkdown(MarkdownDocument::tableCellToAttributed(raw));
                if (!table->setCell(r, c, fresh) || table->cell(r, c) != fresh) {
                    return QStringLiteral("cell does not fit its row: %1").arg(fresh);
                }
            }
        }
        (void)table->markdown();
    }
    const qsizetype cut = input.size() / 2;
    (void)MarkdownDocument::markdownFragment(input, cut % 2 == 0, cut % 3 == 0);
    return std::nullopt;
}

} // namespace quillary::fuzz
