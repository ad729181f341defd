// What the Apple Notes import reads from outside: a note's stored body (gzip, then the
// protobuf reader, then Markdown), the stage of notes kept during sign-up, and the sign-up
// draft. The body's Markdown never passes its bound and agrees with a larger bound, and read as
// the editor reads it shows the note's own text; a body reads the same whether only checked or
// decoded; a stage or a draft that loads is a fixed
// point of saving and loading again, and one copied note by note reads back the same notes.

#include "FuzzChecks.h"

#include "app/model/NativeSignupDraftStore.h"
#include "import/NoteBodyReader.h"
#include "import/NoteMarkdown.h"
#include "import/SignupNotesStage.h"
#include "markdown/MarkdownDocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace quillary::fuzz {

namespace {

// Small bounds, so that the fuzzer reaches them with small inputs.
constexpr qsizetype kFuzzInflateLimit = 1 << 20;
constexpr qsizetype kFuzzMarkdownLimit = 1 << 16;

// The lines of a text with something on them, trimmed of white space at both ends.
QStringList shownLines(const QString &text)
{
    QStringList lines;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        while (!line.isEmpty() && line.front().isSpace())
            line = line.sliced(1);
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
        if (!line.isEmpty())
            lines << line.toString();
    }
    return lines;
}

// The editor shows the note's own characters: line by line, the text of the Markdown as the
// editor reads it (marker prefixes left out) is the note's text. Not for notes with a code
// block, whose lines the importer writes as they are (a line "```" in one ends it), nor with an
// attachment or an object character, which the importer writes as a placeholder or leaves out.
std::optional<QString> checkShownText(const AppleNotesProto::NoteBody &body, const QString &markdown)
{
    if (body.text.contains(QChar(0xFFFC)))
        return std::nullopt;
    for (const AppleNotesProto::AttributeRun &run : body.runs) {
        if (run.styleType == 4 || run.attachment)
            return std::nullopt;
    }
    const MDAttributedString read = MarkdownDocument::markdownToAttributed(markdown);
    QString shown;
    for (qsizetype run = 0; run < read.runCount(); ++run) {
        if (!read.runAttributes(run).prefix)
            shown += read.string().mid(read.runStart(run), read.runEnd(run) - read.runStart(run));
    }
    const QStringList expected = shownLines(body.text);
    const QStringList lines = shownLines(shown);
    if (lines != expected) {
        for (qsizetype index = 0; index < std::min(lines.size(), expected.size()); ++index) {
            if (lines[index] != expected[index])
                return QStringLiteral("the editor shows \"%1\" for the note's \"%2\" (written as \"%3\")")
                    .arg(lines[index], expected[index], markdown.left(400));
        }
        return QStringLiteral("the editor shows %1 lines of text for the note's %2").arg(lines.size()).arg(expected.size());
    }
    return std::nullopt;
}

std::optional<QString> checkInflatedBody(const QByteArray &inflated)
{
    const std::optional<AppleNotesProto::NoteBody> body = AppleNotesProto::decodeNoteBody(inflated);
    if (body.has_value() != AppleNotesProto::readsAsNoteBody(inflated))
        return QStringLiteral("checking and decoding the body disagree on whether it reads");
    if (!body)
        return std::nullopt;
    // A bound on the text's bytes refuses the body or decodes the same.
    const qsizetype textBytes = body->text.size() / 2;
    if (const auto bounded = AppleNotesProto::decodeNoteBody(inflated, textBytes)) {
        if (bounded->text != body->text || bounded->runs != body->runs)
            return QStringLiteral("a bound on the text decodes another body");
        if (bounded->text.toUtf8().size() > textBytes && !bounded->text.contains(QChar::ReplacementCharacter))
            return QStringLiteral("a text past its bound decoded");
    }
    if (body->runs.size() > AppleNotesProto::kMaximumRuns)
        return QStringLiteral("more runs than the reader's bound");
    const std::optional<QString> markdown =
        AppleNotesMarkdown::notesToMarkdown(body->text, body->runs, kFuzzMarkdownLimit);
    const std::optional<QString> roomier =
        AppleNotesMarkdown::notesToMarkdown(body->text, body->runs, kFuzzMarkdownLimit * 4);
    if (!markdown)
        return std::nullopt;
    if (markdown->size() > kFuzzMarkdownLimit)
        return QStringLiteral("Markdown of %1 units past its bound").arg(markdown->size());
    if (roomier != markdown)
        return QStringLiteral("a larger bound gives other Markdown");
    if (!markdown->endsWith(QLatin1Char('\n')) || markdown->endsWith(QLatin1String("\n\n")))
        return QStringLiteral("Markdown does not end with exactly one line feed");
    if (markdown->size() > 1 && markdown->at(0).isSpace())
        return QStringLiteral("Markdown begins with white space");
    return checkShownText(*body, *markdown);
}

SignupNotesStage::Note noteOf(int index)
{
    return {QStringLiteral("n%1").arg(index), QStringLiteral("T"), std::nullopt, std::nullopt, std::nullopt,
            QStringLiteral("m\n")};
}

} // namespace

std::optional<QString> checkNoteBody(const QByteArray &bytes)
{
    // The bytes as a stored body, and as a body already inflated.
    QByteArray inflated;
    // Past a small limit only for the limit: a larger one unwraps it, or finds it past that too.
    // Failing for anything else, it fails for the same reason at any limit.
    bool overSmall = false;
    const bool small = AppleNotesProto::gunzipNoteBodyInto(bytes, inflated, kFuzzInflateLimit / 16, &overSmall);
    const qsizetype smallSize = inflated.size();
    bool overLarge = false;
    const bool large = AppleNotesProto::gunzipNoteBodyInto(bytes, inflated, kFuzzInflateLimit, &overLarge);
    if ((small && overSmall) || (large && overLarge))
        return QStringLiteral("a body both unwraps and is past its limit");
    if (small && (!large || inflated.size() != smallSize))
        return QStringLiteral("a body within a small limit does not unwrap the same within a larger one");
    if (!small && !overSmall && (large || overLarge))
        return QStringLiteral("a body that does not unwrap does within a larger limit");
    if (overSmall && large && inflated.size() <= kFuzzInflateLimit / 16)
        return QStringLiteral("a body within the small limit was said to be past it");
    if (AppleNotesProto::gunzipNoteBodyInto(bytes, inflated, kFuzzInflateLimit)) {
        if (inflated.size() > kFuzzInflateLimit)
            return QStringLiteral("inflated past the limit");
        const std::optional<QByteArray> again = AppleNotesProto::gunzipNoteBody(bytes, kFuzzInflateLimit);
        if (!again || *again != inflated)
            return QStringLiteral("the two ways of unwrapping disagree");
        if (auto fault = checkInflatedBody(inflated))
            return QStringLiteral("stored: ") + *fault;
    } else if (AppleNotesProto::gunzipNoteBody(bytes, kFuzzInflateLimit)) {
        return QStringLiteral("the two ways of unwrapping disagree");
    }
    return checkInflatedBody(bytes);
}

std::optional<QString> checkStagedNotes(const QByteArray &bytes)
{
    const std::optional<SignupNotesStage> parsed = SignupNotesStage::fromJson(bytes);
    if (parsed) {
        const std::optional<SignupNotesStage> again = SignupNotesStage::fromJson(parsed->toJson());
        if (again != parsed)
            return QStringLiteral("the stage's JSON form does not read back the same");
    }
    const SignupNotesStageStore::FileLayout scanned = SignupNotesStageStore::scanLayout(bytes);
    for (const auto &[begin, end] : scanned.notes) {
        if (begin < 0 || end < begin || end > bytes.size())
            return QStringLiteral("a note's span lies outside the file");
    }

    // Through the store: a stage it loads is written again note by note and reads back.
    static QTemporaryDir root;
    const QUuid account = parsed ? parsed->accountID : QUuid::createUuid();
    const QUuid flow = parsed ? parsed->flowID : QUuid::createUuid();
    const SignupNotesStageStore store(account, flow, root.path());
    const QDateTime now = parsed && parsed->stagedAt.isValid() ? parsed->stagedAt.addSecs(60)
                                                               : QDateTime::currentDateTimeUtc();
    {
        SignupNotesStage seed;
        seed.accountID = account;
        seed.flowID = flow;
        seed.stagedAt = now;
        seed.notes = {noteOf(0)};
        store.save(seed, now);
    }
    QFile file(store.filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return std::nullopt;
    file.close();
    std::optional<SignupNotesStage> loaded;
    SignupNotesStageStore::FileLayout layout;
    try {
        loaded = store.load(account, flow, now, &layout);
    } catch (const std::exception &) {
        return std::nullopt; // refused: nothing more to hold it to
    }
    if (!loaded)
        return QStringLiteral("a file that is there loads as no stage");
    if (!parsed || *loaded != *parsed)
        return QStringLiteral("the store reads another stage than the JSON form");
    SignupNotesStage kept = *loaded;
    kept.notes.clear();
    QVector<qsizetype> positions;
    for (qsizetype index = 0; index < loaded->notes.size(); index += 2) {
        positions << index;
        kept.notes.append(loaded->notes.at(index));
    }
    try {
        store.saveKept(kept, positions, layout, now);
        if (store.load(account, flow, now) != kept)
            return QStringLiteral("the notes kept do not read back as they were");
    } catch (const std::exception &error) {
        return QStringLiteral("a loaded stage cannot be written again: ") + QString::fromLocal8Bit(error.what());
    }
    return std::nullopt;
}

QString signupDraftFolder()
{
    static QTemporaryDir root;
    return root.path();
}

namespace {

std::optional<QString> checkSignupDraftIn(const QDir &folder, const QByteArray &bytes)
{
    const QString path = folder.filePath(QStringLiteral("draft-v2.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return std::nullopt;
    file.close();
    const NativeSignupDraftStoreV2 store{path};
    std::optional<NativeSignupDraftV2> first;
    // A date the seeds' drafts are young at.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-06-01T12:00:00Z"), Qt::ISODate);
    try {
        first = store.load(now);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (!first) {
        // A refused file is set aside as it was, never read twice.
        if (QFile::exists(path))
            return QStringLiteral("a refused draft stays in place");
        const QFileInfoList aside = folder.entryInfoList({QStringLiteral("refused-*.json")}, QDir::Files);
        if (aside.size() != 1)
            return QStringLiteral("a refused draft is not set aside once: %1 files").arg(aside.size());
        QFile kept(aside.first().filePath());
        if (!kept.open(QIODevice::ReadOnly) || kept.readAll() != bytes)
            return QStringLiteral("the draft set aside is not the one refused");
        return std::nullopt;
    }
    try {
        store.save(*first, now);
        std::optional<NativeSignupDraftV2> second = store.load(now);
        NativeSignupDraftV2 expected = *first;
        expected.updatedAt = now;
        if (!second || !(*second == expected))
            return QStringLiteral("a loaded draft does not read back as it was saved");
    } catch (const std::exception &error) {
        return QStringLiteral("a loaded draft cannot be saved: ") + QString::fromLocal8Bit(error.what());
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> checkSignupDraft(const QByteArray &bytes)
{
    const QDir folder(signupDraftFolder());
    const std::optional<QString> fault = checkSignupDraftIn(folder, bytes);
    // Whatever this input left (the draft, the file set aside) goes, so every input starts from
    // an empty folder: the store's pruning keeps files set aside "in the future" of its fixed
    // clock, and a folder that grows with each input slows every later one.
    const QFileInfoList left =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : left)
        QFile::remove(entry.filePath());
    return fault;
}

} // namespace quillary::fuzz
