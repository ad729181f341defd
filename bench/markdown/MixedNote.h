#pragma once

#include <QFile>
#include <QString>

// The note the markdown benchmarks work on: one section of a real-looking note of mixed
// blocks, repeated with varying numbers until 1 MB.
namespace quillary::bench {

inline QString section(int n)
{
    const QString i = QString::number(n);
    return QStringLiteral(
               "# Meeting %1\n\n"
               "Attendees: **Ana**, *Ben* and ~~Cleo~~; see [the plan](https://plans.test/%1) and `config-%1`.\n\n"
               "## Decisions\n\n"
               "1. Ship the ==beta== on Friday\n"
               "2. Freeze the API\n"
               "  1. except ++fixes++\n\n"
               "- [ ] Ana: release notes for %1\n"
               "- [x] Ben: fix the login bug\n"
               "  - detail with a\\*literal star\n\n"
               "> Remember: no deploys after 4pm.\n\n"
               "| Area | Owner | Due |\n| --- | --- | --- |\n| Docs | Ana | Fri |\n| QA %1 | Ben | Thu |\n\n"
               "```js\nconst build = %1;\nfunction f(x) { return x * 2; }\n```\n\n"
               "![chart](https://img.test/chart-%1.png#w=320)\n\n"
               "---\n\n"
               "<div>raw html line %1</div>\n\n"
               "Plain closing paragraph number %1 with enough words to look like prose in a note.\n\n")
        .arg(i);
}

inline const QString &note()
{
    static const QString text = [] {
        QString s;
        for (int n = 0; s.size() < 1024 * 1024; ++n) {
            s += section(n);
        }
        return s;
    }();
    return text;
}

// A note of real documents, cut at a paragraph's end near the size (in UTF-16 units): with
// QUILLARY_BENCH_DOCUMENTS naming a Markdown file, that file's text (repeated while short);
// otherwise long prose documents one after another as a person pastes them in.
inline QString documentsNote(qsizetype size)
{
    static const QString source = [] {
        const QByteArray path = qgetenv("QUILLARY_BENCH_DOCUMENTS");
        if (!path.isEmpty()) {
            QFile file(QString::fromLocal8Bit(path));
            if (file.open(QIODevice::ReadOnly)) {
                return QString::fromUtf8(file.readAll());
            }
        }
        return QString();
    }();
    QString s;
    while (s.size() < size) {
        s += source.isEmpty() ? section(int(s.size())) : source;
    }
    const qsizetype cut = s.lastIndexOf(QStringLiteral("\n\n"), size);
    s.truncate(cut > 0 ? cut + 2 : size);
    return s;
}

inline qint64 noteBytes()
{
    static const qint64 bytes = note().toUtf8().size();
    return bytes;
}

} // namespace quillary::bench
