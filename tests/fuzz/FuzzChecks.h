#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The checks behind the libFuzzer targets of the parsers that read outside input. Each takes
// one input, runs it through its parser and returns a description of the fault when the
// result breaks the parser's promise (a round trip that changes it, a second load that reads
// something else, lines or requests that depend on how the bytes were cut); none otherwise.
// The fuzzers call them, and so do the corpus tests that CI runs.
namespace quillary::fuzz {

std::optional<QString> checkLibraryPage(const QByteArray &bytes);
std::optional<QString> checkSyncPages(const QByteArray &bytes);
std::optional<QString> checkChatMessages(const QByteArray &bytes);
std::optional<QString> checkDeepLink(const QByteArray &bytes);
std::optional<QString> checkCookieJar(const QByteArray &bytes);
std::optional<QString> checkOpQueueFiles(const QByteArray &bytes);
std::optional<QString> checkStreamLines(const QByteArray &bytes);
std::optional<QString> checkHttpRequests(const QByteArray &bytes);
std::optional<QString> checkUpdateFeed(const QByteArray &bytes);
std::optional<QString> checkNoteBody(const QByteArray &bytes);
std::optional<QString> checkNotesDatabase(const QByteArray &bytes);
std::optional<QString> checkStagedNotes(const QByteArray &bytes);
std::optional<QString> checkSignupDraft(const QByteArray &bytes);
std::optional<QString> checkRelayMessages(const QByteArray &bytes);
std::optional<QString> checkJsonReaders(const QByteArray &bytes);
std::optional<QString> checkEditorMarks(const QByteArray &bytes);

struct FuzzTarget {
    // Also the name of its corpus folder and, with "_fuzz", of its fuzzer.
    const char *name;
    std::optional<QString> (*check)(const QByteArray &bytes);
};

inline constexpr FuzzTarget kFuzzTargets[] = {
    {"library_page", checkLibraryPage},
    {"sync_pages", checkSyncPages},
    {"chat_messages", checkChatMessages},
    {"deep_link", checkDeepLink},
    {"cookie_jar", checkCookieJar},
    {"op_queue_files", checkOpQueueFiles},
    {"stream_lines", checkStreamLines},
    {"http_requests", checkHttpRequests},
    {"update_feed", checkUpdateFeed},
    {"note_body", checkNoteBody},
    {"notes_database", checkNotesDatabase},
    {"staged_notes", checkStagedNotes},
    {"signup_draft", checkSignupDraft},
    {"relay_messages", checkRelayMessages},
    {"json_readers", checkJsonReaders},
    {"editor_marks", checkEditorMarks},
};

// The folder the sign-up draft check writes its drafts in; it is empty between inputs.
QString signupDraftFolder();

// Bytes made readable for a fault report: printable ASCII as it is, the rest as \xNN.
QString printable(const QByteArray &bytes);

} // namespace quillary::fuzz
