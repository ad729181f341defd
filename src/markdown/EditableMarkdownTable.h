#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace quillary {

// A pipe table of a note, read strictly, edited one operation at a time and written back.
// Untouched lines come back exactly as they were read. The optional sizing comment line
// "<!--quillary-table:{...}-->" before the rows records the column widths and row heights
// the user set. Row 0 is the header (line 0); body row r is line r + 1; line 1 is the
// separator row, which has no row index.
class EditableMarkdownTable {
public:
    struct Sizing {
        // Entry c / r is the width / height in pixels; none means natural size. Entries past
        // the last column or row are kept and written back.
        std::vector<std::optional<double>> widths;
        std::vector<std::optional<double>> heights;

        [[nodiscard]] bool hasAnySet() const;
        // Compact JSON: {"widths":[...],"heights":[...]}.
        [[nodiscard]] QString toJson() const;
        // Both members required, elements numbers or null; none otherwise.
        [[nodiscard]] static std::optional<Sizing> fromJson(QStringView json);

        bool operator==(const Sizing &other) const = default;
    };

    static constexpr auto kSizingPrefix = u"<!--quillary-table:";
    static constexpr auto kSizingSuffix = u"-->";

    // None when the text is not an editable table.
    [[nodiscard]] static std::optional<EditableMarkdownTable> parse(QStringView markdown);

    // The ranges (start, length) of the cells of one row line, spaces around the text included.
    [[nodiscard]] static std::vector<std::pair<qsizetype, qsizetype>> cellRanges(QStringView line);
    // Whether one trimmed cell of the separator row is valid: dashes, at least three, with
    // optional colons at either end.
    [[nodiscard]] static bool isSeparatorCell(QStringView cell);

    [[nodiscard]] QString markdown() const;
    [[nodiscard]] int rowCount() const { return int(lines.size()) - 1; }

    [[nodiscard]] std::optional<QString> cell(int row, int column) const;
    bool setCell(int row, int column, const QString &text);
    void insertColumn(int index);
    bool removeRowOrColumn(bool isRow, int index);
    bool resize(bool isRow, int index, double size);

    QStringList lines;
    Sizing sizing;
    QString newline = QStringLiteral("\n");
    int columnCount = 0;

private:
    [[nodiscard]] int lineIndexOfRow(int row) const { return row == 0 ? 0 : row + 1; }
    [[nodiscard]] static QStringList cellTexts(QStringView line);
    [[nodiscard]] static QString rebuiltLine(const QStringList &cells);
};

} // namespace quillary
