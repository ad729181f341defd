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

// Long prose documents one after another, as a person pastes articles and notes into one note:
// paragraphs of varied sentences with some inline marks and links, lists, quotes and code.
// Fixed text (a seeded generator whose output the standard fixes).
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
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    const auto sentence = [&] {
        QString out;
        const int length = 6 + pick(18);
        for (int w = 0; w < length; ++w) {
            QString word = QString::fromLatin1(words[pick(wordCount)]);
            if (w == 0) {
                word[0] = word[0].toUpper();
            }
            switch (pick(40)) {
            case 0: word = QStringLiteral("**") + word + QStringLiteral("**"); break;
            case 1: word = QLatin1Char('*') + word + QLatin1Char('*'); break;
            case 2: word = QLatin1Char('`') + word + QLatin1Char('`'); break;
            case 3: word = QLatin1Char('[') + word + QStringLiteral("](https://example.org/") + word + QLatin1Char(')'); break;
            default: break;
            }
            out += (w ? QStringLiteral(" ") : QString()) + word;
        }
        return out + QLatin1Char('.');
    };
    QString s;
    for (int doc = 0; s.size() < size; ++doc) {
        s += QStringLiteral("# Document %1: %2\n\n").arg(doc).arg(sentence());
        const int sections = 3 + pick(5);
        for (int sec = 0; sec < sections; ++sec) {
            s += QStringLiteral("## ") + sentence() + QStringLiteral("\n\n");
            const int paragraphs = 2 + pick(5);
            for (int p = 0; p < paragraphs; ++p) {
                const int sentences = 2 + pick(7);
                for (int k = 0; k < sentences; ++k) {
                    s += (k ? QStringLiteral(" ") : QString()) + sentence();
                }
                s += QStringLiteral("\n\n");
            }
            switch (pick(4)) {
            case 0:
                for (int k = 0, n = 2 + pick(6); k < n; ++k) {
                    s += QStringLiteral("- ") + sentence() + QLatin1Char('\n');
                }
                break;
            case 1:
                for (int k = 0, n = 2 + pick(6); k < n; ++k) {
                    s += QString::number(k + 1) + QStringLiteral(". ") + sentence() + QLatin1Char('\n');
                }
                break;
            case 2:
                s += QStringLiteral("> ") + sentence() + QLatin1Char(' ') + sentence() + QLatin1Char('\n');
                break;
            default:
                s += QStringLiteral("```\n");
                for (int k = 0, n = 3 + pick(10); k < n; ++k) {
                    s += QStringLiteral("let value%1 = compute(%2);\n").arg(k).arg(pick(1000));
                }
                s += QStringLiteral("```\n");
                break;
            }
            s += QLatin1Char('\n');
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
