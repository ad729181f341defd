#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quillary {

// One item of a read-only list: its nesting depth (0-3, from the raw line's leading spaces and
// tabs), its text after the marker, the number written before "." (ordered lists only), and
// whether a to-do ("- [ ] ", "- [x] ") is done (absent: not a to-do).
struct MDListItem {
    int depth = 0;
    QString text;
    std::optional<qint64> written;
    std::optional<bool> done;

    bool operator==(const MDListItem &other) const = default;
};

// One display block of the read-only renderer. Inline Markdown stays inside the texts.
struct MDBlock {
    enum class Kind {
        heading,
        paragraph,
        bullets,
        ordered,
        quote,
        code,
        table,
        image,
        rule,
    };

    Kind kind = Kind::paragraph;
    int level = 0;                  // heading: 1-3
    QString text;                   // heading, paragraph, quote, code
    QList<MDListItem> items;        // bullets, ordered
    QStringList header;             // table
    QList<QStringList> rows;        // table
    QString url;                    // image
    std::optional<double> width;    // image

    bool operator==(const MDBlock &other) const;
};

// A second, smaller reader of the note dialect for display: nine block kinds (to-dos are
// bulleted items with a check box), no raw lines, no sizing comments and no indent levels of
// body text. The lines of a paragraph or a quote stay lines ("\n" between them), as the editor
// shows them. Pure and total.
[[nodiscard]] QList<MDBlock> parseMarkdownBlocks(QStringView markdown);

// The number each ordered item shows: the list counts up from the first top-level item's
// written number, and every nested level restarts at 1 under a new shallower item.
[[nodiscard]] QList<qint64> orderedDisplayNumbers(const QList<MDListItem> &items);

} // namespace quillary
