#pragma once

#include "support/BenchSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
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

// The sections one after another up to the size (in UTF-16 units).
inline QString mixedNote(qsizetype size)
{
    QString s;
    for (int n = 0; s.size() < size; ++n) {
        s += section(n);
    }
    return s;
}

inline const QString &note()
{
    // A short run (see shortRun) works on 64 KB of the same note.
    static const QString text = mixedNote((shortRun() ? 64 : 1024) * 1024);
    return text;
}

// Long documents one after another, as a person pastes manuals and articles into one note, made
// to look like the Markdown documentation Debian packages install (to which its figures were
// matched: lines of about 40 characters, a quarter of them code, a fifth list items, one code
// block in 20 lines): paragraphs hard-wrapped at 72-80 columns, inline marks and links (each to
// its own address), headings of three levels, bullet, numbered and task lists nested up to four
// deep (kinds mixed, some numbered from a later number), quotes, paragraphs indented in the
// note's own way, code in many languages (a few common ones and a long tail that keeps bringing
// new ones as the note grows, so that the distinct paragraph looks grow with the note as in
// real text), pictures, dividers, HTML lines and tables. Fixed text (a seeded generator whose
// output the standard fixes, and no distribution whose output it does not).
inline QString proseDocuments(qsizetype size)
{
    static const char *const words[] = {
        "river", "soil", "summer", "planning", "release", "interview", "market", "garden", "letter", "station",
        "measure", "history", "winter", "harbour", "engine", "village", "lantern", "quiet", "bright", "distant",
        "between", "because", "although", "remember", "careful", "ordinary", "together", "question", "answer", "morning",
        "the", "a", "of", "and", "to", "in", "is", "that", "for", "with", "on", "as", "was", "it", "by", "from",
    };
    constexpr int wordCount = int(sizeof(words) / sizeof(words[0]));
    static const char *const languages[] = {
        "js", "bash", "console", "cjs", "mjs", "c++", "python", "json", "c", "sh", "yaml", "text", "diff", "html",
        "css", "sql", "ts", "go", "rust", "java", "xml", "toml", "ini", "makefile", "cmake", "dockerfile",
        "powershell", "ruby", "php", "perl", "lua", "kotlin", "swift", "markdown", "graphql", "protobuf", "haskell",
        "ocaml", "scala", "elixir", "erlang", "clojure", "dart", "zig", "nim", "asm", "latex", "r", "julia",
        "fortran", "groovy", "vim", "nginx", "apache", "awk", "tcl", "scheme", "racket", "fsharp", "csharp", "vb",
        "pascal",
    };
    constexpr int languageCount = int(sizeof(languages) / sizeof(languages[0]));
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
            switch (pick(120)) {
            case 0: next = QStringLiteral("**") + next + QStringLiteral("**"); break;
            case 1: next = QLatin1Char('*') + next + QLatin1Char('*'); break;
            case 2:
            case 3: next = QLatin1Char('`') + next + QLatin1Char('`'); break;
            case 4:
                next = QStringLiteral("[%1](https://example.org/%2/%3)").arg(next, next).arg(++serial);
                break;
            case 5: next = QStringLiteral("~~") + next + QStringLiteral("~~"); break;
            default: break;
            }
            out += (w ? QStringLiteral(" ") : QString()) + next;
        }
        return out + QLatin1Char('.');
    };
    // Sentences hard-wrapped into lines of at most `width` characters (no mark holds a space,
    // so none is cut), the first line opening with `lead` and the others with `next`.
    const auto wrapped = [&](int sentences, int width, const QString &lead, const QString &next) {
        QString out;
        QString line = lead;
        qsizetype opening = lead.size();
        for (int k = 0; k < sentences; ++k) {
            for (const QString &token : sentence().split(u' ')) {
                if (line.size() > opening && line.size() + 1 + token.size() > width) {
                    out += line + QLatin1Char('\n');
                    line = next;
                    opening = next.size();
                }
                line += (line.size() > opening ? QStringLiteral(" ") : QString()) + token;
            }
        }
        return out + line + QLatin1Char('\n');
    };
    // 0 bullet, 1 numbered, 2 task; a nested list is of any kind.
    const auto list = [&](int kind, int depth, auto &self) -> QString {
        QString out;
        const QString indent = QString(depth * 2, u' ');
        const int first = depth == 0 && kind == 1 && pick(4) == 0 ? 2 + pick(20) : 1;
        for (int k = 0, n = 2 + pick(6); k < n; ++k) {
            const QString marker = kind == 1   ? QString::number(first + k) + QStringLiteral(". ")
                                   : kind == 2 ? (pick(2) ? QStringLiteral("- [ ] ") : QStringLiteral("- [x] "))
                                               : QStringLiteral("- ");
            out += wrapped(1, 72 + pick(9), indent + marker, indent + QString(marker.size(), u' '));
            if (depth < 3 && pick(4) == 0) {
                out += self(pick(4) ? kind : pick(2), depth + 1, self);
            }
        }
        return out;
    };
    // Each document writes its code in a few languages of its own (a manual in one or two, as
    // real ones do), most often the document's first; the documents after it bring others.
    std::vector<int> documentLanguages;
    const auto code = [&] {
        const int which = documentLanguages[size_t(pick(3) ? 0 : pick(int(documentLanguages.size())))];
        QString out = QStringLiteral("```%1\n").arg(which < 0 ? QString() : QString::fromLatin1(languages[which]));
        for (int k = 0, n = 1 + pick(16); k < n; ++k) {
            out += QStringLiteral("%1let %2%3 = compute(%4);\n").arg(QString(pick(3) * 2, u' '), word()).arg(k).arg(pick(1000));
        }
        return out + QStringLiteral("```\n");
    };
    QString s;
    for (int doc = 0; s.size() < size; ++doc) {
        s += QStringLiteral("# Document %1: %2\n\n").arg(doc).arg(sentence());
        documentLanguages.clear();
        for (int k = 0, n = 1 + pick(3); k < n; ++k) {
            documentLanguages.push_back(pick(8) ? pick(languageCount) : -1);
        }
        const int sections = 3 + pick(5);
        for (int sec = 0; sec < sections; ++sec) {
            s += QStringLiteral("## ") + sentence() + QStringLiteral("\n\n");
            for (int part = 0, parts = 1 + pick(4); part < parts; ++part) {
                if (part > 0) {
                    s += QStringLiteral("### ") + sentence() + QStringLiteral("\n\n");
                }
                for (int p = 0, paragraphs = 1 + pick(3); p < paragraphs; ++p) {
                    s += wrapped(1 + pick(4), 72 + pick(9), QString(), QString()) + QLatin1Char('\n');
                    switch (pick(10)) {
                    case 0:
                    case 1:
                    case 2:
                    case 3: s += code() + QLatin1Char('\n'); break;
                    case 4: s += list(pick(3) ? 0 : 1, 0, list) + QLatin1Char('\n'); break;
                    default: break;
                    }
                }
                switch (pick(14)) {
                case 0:
                case 1: s += list(0, 0, list); break;
                case 2: s += list(1, 0, list); break;
                case 3: s += list(2, 0, list); break;
                case 4: s += wrapped(1 + pick(3), 76, QStringLiteral("> "), QStringLiteral("> ")); break;
                case 5:
                case 6: s += code(); break;
                case 7:
                    s += QStringLiteral("![%1](https://images.example.org/%2/%3.png)\n").arg(word()).arg(doc).arg(++serial);
                    break;
                case 8: {
                    const int columns = 2 + pick(4);
                    for (int row = 0, rows = 2 + pick(7); row < rows + 2; ++row) {
                        for (int c = 0; c < columns; ++c) {
                            s += QStringLiteral("| ") + (row == 1 ? QStringLiteral("---") : row == 0 ? word() : word() + QLatin1Char(' ') + QString::number(pick(100))) + QLatin1Char(' ');
                        }
                        s += QStringLiteral("|\n");
                    }
                    break;
                }
                case 9: {
                    // Paragraphs indented as the editor writes them (four no-break spaces a level).
                    const int level = 1 + pick(3);
                    const QString lead = QString(level * 4, QChar(0x00A0)) + (pick(3) ? QString() : QStringLiteral("> "));
                    s += wrapped(1 + pick(2), 76, lead, lead);
                    break;
                }
                case 10:
                    s += pick(2) ? QStringLiteral("---\n") : QStringLiteral("<details><summary>%1</summary></details>\n").arg(word());
                    break;
                default: break;
                }
                s += QLatin1Char('\n');
            }
        }
    }
    return s;
}

// The text of the Markdown documents QUILLARY_BENCH_DOCUMENTS names: a file, or a folder whose
// .md files (at every depth, in the order of their paths) follow one another, as a person pastes
// a whole manual in (/usr/share/doc/nodejs, the documentation the prose above was matched to,
// holds 4 MB without its change logs). Empty when it names none.
inline const QString &realDocuments()
{
    static const QString text = [] {
        const QString path = qEnvironmentVariable("QUILLARY_BENCH_DOCUMENTS");
        QStringList files;
        if (QFileInfo(path).isDir()) {
            QDirIterator it(path, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                files.append(it.next());
            }
            files.sort();
        } else if (!path.isEmpty()) {
            files.append(path);
        }
        QString all;
        for (const QString &name : files) {
            QFile file(name);
            if (file.open(QIODevice::ReadOnly)) {
                all += QString::fromUtf8(file.readAll()) + QStringLiteral("\n\n");
            }
        }
        return all;
    }();
    return text;
}

// A note of real documents, cut at a paragraph's end near the size (in UTF-16 units): the start
// of the documents QUILLARY_BENCH_DOCUMENTS names, never repeated (shorter than the size where
// they hold less); otherwise the prose documents above.
inline QString documentsNote(qsizetype size)
{
    QString s = realDocuments().isEmpty() ? proseDocuments(size) : realDocuments().left(size + 1);
    if (s.size() > size) {
        const qsizetype cut = s.lastIndexOf(QStringLiteral("\n\n"), size);
        s.truncate(cut > 0 ? cut + 2 : size);
    }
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
