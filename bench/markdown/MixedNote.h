#pragma once

#include "support/BenchSupport.h"

#include <QFile>
#include <QString>

#include <random>
#include <vector>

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
        // A short run (see shortRun) works on 64 KB of the same note.
        const qsizetype size = (shortRun() ? 64 : 1024) * 1024;
        for (int n = 0; s.size() < size; ++n) {
            s += section(n);
        }
        return s;
    }();
    return text;
}

// Long documents one after another, as a person pastes articles and notes into one note:
// paragraphs of varied sentences with inline marks and links (each to its own address),
// headings of three levels, nested bullet, numbered and task lists, quotes, code, pictures
// and tables, mixed and of varied sizes. Fixed text (a seeded generator whose output the
// standard fixes, and no distribution whose output it does not).
inline QString proseDocuments(qsizetype size)
{
    static const char *const words[] = {
        "river", "soil", "summer", "planning", "release", "interview", "market", "garden", "letter", "station",
        "measure", "history", "winter", "harbour", "engine", "village", "lantern", "quiet", "bright", "distant",
        "between", "because", "although", "remember", "careful", "ordinary", "together", "question", "answer", "morning",
        "the", "a", "of", "and", "to", "in", "is", "that", "for", "with", "on", "as", "was", "it", "by", "from",
    };
    constexpr int wordCount = int(sizeof(words) / sizeof(words[0]));
    std::mt19937 random(20261214);
    int serial = 0;
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    const auto word = [&] { return QString::fromLatin1(words[pick(wordCount)]); };
    const auto sentence = [&] {
        QString out;
        const int length = 6 + pick(18);
        for (int w = 0; w < length; ++w) {
            QString next = word();
            if (w == 0) {
                next[0] = next[0].toUpper();
            }
            switch (pick(40)) {
            case 0: next = QStringLiteral("**") + next + QStringLiteral("**"); break;
            case 1: next = QLatin1Char('*') + next + QLatin1Char('*'); break;
            case 2: next = QLatin1Char('`') + next + QLatin1Char('`'); break;
            case 3:
                next = QStringLiteral("[%1](https://example.org/%2/%3)").arg(next, next).arg(++serial);
                break;
            case 4: next = QStringLiteral("~~") + next + QStringLiteral("~~"); break;
            default: break;
            }
            out += (w ? QStringLiteral(" ") : QString()) + next;
        }
        return out + QLatin1Char('.');
    };
    const auto paragraph = [&](int least, int spread) {
        QString out;
        for (int k = 0, n = least + pick(spread); k < n; ++k) {
            out += (k ? QStringLiteral(" ") : QString()) + sentence();
        }
        return out;
    };
    const auto list = [&](const QString &marker, bool numbered, int depth, auto &self) -> QString {
        QString out;
        const QString indent = QString(depth * 2, u' ');
        for (int k = 0, n = 2 + pick(5); k < n; ++k) {
            out += indent + (numbered ? QString::number(k + 1) + QStringLiteral(". ") : marker)
                   + (pick(3) ? sentence() : paragraph(2, 2)) + QLatin1Char('\n');
            if (depth < 2 && pick(4) == 0) {
                out += self(marker, numbered && pick(2), depth + 1, self);
            }
        }
        return out;
    };
    QString s;
    for (int doc = 0; s.size() < size; ++doc) {
        s += QStringLiteral("# Document %1: %2\n\n").arg(doc).arg(sentence());
        const int sections = 3 + pick(5);
        for (int sec = 0; sec < sections; ++sec) {
            s += QStringLiteral("## ") + sentence() + QStringLiteral("\n\n");
            for (int part = 0, parts = 1 + pick(3); part < parts; ++part) {
                if (part > 0) {
                    s += QStringLiteral("### ") + sentence() + QStringLiteral("\n\n");
                }
                for (int p = 0, paragraphs = 1 + pick(4); p < paragraphs; ++p) {
                    s += paragraph(1, 9) + QStringLiteral("\n\n");
                }
                switch (pick(8)) {
                case 0: s += list(QStringLiteral("- "), false, 0, list); break;
                case 1: s += list(QString(), true, 0, list); break;
                case 2: s += list(pick(2) ? QStringLiteral("- [ ] ") : QStringLiteral("- [x] "), false, 0, list); break;
                case 3: s += QStringLiteral("> ") + paragraph(1, 3) + QLatin1Char('\n'); break;
                case 4:
                    s += QStringLiteral("```%1\n").arg(pick(2) ? QStringLiteral("js") : QString());
                    for (int k = 0, n = 3 + pick(12); k < n; ++k) {
                        s += QStringLiteral("%1let %2%3 = compute(%4);\n")
                                 .arg(QString(pick(3) * 2, u' '), word())
                                 .arg(k)
                                 .arg(pick(1000));
                    }
                    s += QStringLiteral("```\n");
                    break;
                case 5:
                    s += QStringLiteral("![%1](https://images.example.org/%2/%3.png)\n").arg(word()).arg(doc).arg(++serial);
                    break;
                case 6: {
                    const int columns = 2 + pick(4);
                    for (int row = 0, rows = 2 + pick(7); row < rows + 2; ++row) {
                        for (int c = 0; c < columns; ++c) {
                            s += QStringLiteral("| ") + (row == 1 ? QStringLiteral("---") : row == 0 ? word() : word() + QLatin1Char(' ') + QString::number(pick(100))) + QLatin1Char(' ');
                        }
                        s += QStringLiteral("|\n");
                    }
                    break;
                }
                default: break;
                }
                s += QLatin1Char('\n');
            }
        }
    }
    return s;
}

// A note of real documents, cut at a paragraph's end near the size (in UTF-16 units): with
// QUILLARY_BENCH_DOCUMENTS naming a Markdown file, that file's text (repeated while short);
// otherwise the prose documents above.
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
    QString s = source.isEmpty() ? proseDocuments(size) : QString();
    while (s.size() < size) {
        s += source;
    }
    const qsizetype cut = s.lastIndexOf(QStringLiteral("\n\n"), size);
    s.truncate(cut > 0 ? cut + 2 : size);
    return s;
}

// The sizes (KB) of the documents note that growth is measured over; one small one in a short run.
inline void documentSizes(benchmark::internal::Benchmark *b)
{
    for (int kb : shortRun() ? std::vector<int>{32} : std::vector<int>{256, 512, 1024}) {
        b->Arg(kb);
    }
}

inline qint64 noteBytes()
{
    static const qint64 bytes = note().toUtf8().size();
    return bytes;
}

} // namespace quillary::bench
