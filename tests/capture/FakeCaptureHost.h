/*
 * Plays the two outside parties of quick capture, the main window and the login item, without a
 * window, a network or system settings. Links, uploads and fetches share one mechanism: an answer
 * already stored under the call's key is used at once, and otherwise the call is parked as a
 * coroutine handle until answer() resumes it. Public members set what the fakes report and record
 * what was asked of them. Nothing is locked, so everything has to run on one thread.
 */
#pragma once

#include "capture/LoginItemControlling.h"
#include "capture/QuickCaptureHost.h"

#include <QHash>
#include <QStringList>

#include <coroutine>
#include <exception>

namespace quillary::test {

// A main-window side for quick capture whose answers the test sets up front or gives later:
// a link, file or item fetch without an answer waits until answer() names its key.
class FakeCaptureHost : public QuickCaptureHost {
public:
    // False makes the host count as gone: sessionTag() then gives none, whatever tag holds.
    bool alive = true;
    std::optional<QString> tag = QStringLiteral("session-1");
    QHash<QString, LibraryItem> rows;
    QueueSnapshot snapshot;
    std::optional<TranscriptionMinutes> usage;
    // saveQuickNote's answer: the note's id, none for a failure.
    std::optional<QString> noteId = QStringLiteral("note-1");

    QStringList sent;
    QStringList notes;
    QList<LibraryItem> replaced;
    QList<QuickCaptureDestination> opened;
    QStringList openedItems;
    int reloads = 0;

    // One type serves links, uploads and fetches; each call reads its own field and ignores the
    // others. A set error comes before all of them and is thrown into the waiting caller.
    struct Answer {
        AnalyzedLink link;
        LocalUploadResult upload;
        std::optional<LibraryItem> item;
        std::exception_ptr error;
    };

    // The answer must be stored before the handle is resumed, since await_resume() takes it from
    // the table. The waiting coroutine runs inside this call. If nobody waits, take() gives a null
    // handle and the answer stays for a later call; a second answer under the same key replaces
    // it.
    void answer(const QString &key, Answer answer)
    {
        m_answers.insert(key, std::move(answer));
        if (const auto handle = m_waiting.take(key)) {
            handle.resume();
        }
    }
    static Answer savedLink(const QString &id) { return {AnalyzedLink{id, false}, {}, {}, nullptr}; }
    static Answer queuedLink() { return {AnalyzedLink{std::nullopt, true}, {}, {}, nullptr}; }
    static Answer uploaded(const QString &id) { return {{}, LocalUploadResult::uploaded(id), {}, nullptr}; }
    static Answer fetched(LibraryItem item) { return {{}, {}, std::move(item), nullptr}; }
    template <typename E>
    static Answer refused(E error)
    {
        return {{}, {}, {}, std::make_exception_ptr(std::move(error))};
    }

    bool present() const override { return alive; }
    std::optional<QString> sessionTag() const override { return alive ? tag : std::nullopt; }
    std::optional<LibraryItem> item(const QString &id) const override
    {
        const auto it = rows.constFind(id);
        return it == rows.constEnd() ? std::nullopt : std::optional<LibraryItem>(*it);
    }
    QueueSnapshot queueSnapshot() const override { return snapshot; }
    std::optional<TranscriptionMinutes> minutes() const override { return usage; }

    QCoro::Task<AnalyzedLink> analyzeCapturedLink(QString link, bool) override
    {
        // Recorded before the wait, so a link shows up in sent even while it is unanswered.
        sent << link;
        const Answer a = co_await waitFor(link);
        co_return a.link;
    }
    QCoro::Task<LocalUploadResult> uploadCapturedFile(QUrl file) override
    {
        // The key is the bare name: /tmp/dropped.pdf waits for "dropped.pdf", and equal names from
        // two directories share a key.
        const QString name = file.fileName();
        sent << name;
        const Answer a = co_await waitFor(name);
        co_return a.upload;
    }
    QCoro::Task<std::optional<QString>> saveQuickNote(QString text) override
    {
        notes << text;
        // Notes never wait; noteId is handed back at once.
        co_return noteId;
    }
    QCoro::Task<void> reloadAfterCapture() override
    {
        ++reloads;
        co_return;
    }
    QCoro::Task<std::optional<LibraryItem>> fetchItem(QString id) override
    {
        // The prefix keeps item ids apart from links and file names in the shared table, so item-1
        // is answered as "fetch:item-1".
        const QString key = QStringLiteral("fetch:") + id;
        if (!m_answers.contains(key) && !m_holdFetches) {
            co_return std::nullopt;
        }
        const Answer a = co_await waitFor(key);
        co_return a.item;
    }
    void replaceItem(const LibraryItem &item) override { replaced << item; }
    void openFromQuickCapture(QuickCaptureDestination destination) override { opened << destination; }
    void openItem(const QString &id) override { openedItems << id; }
    void openSettings() override {}
    void openMainWindow() override {}

    // Fetches without an answer wait for one instead of finding nothing.
    void holdFetches() { m_holdFetches = true; }

private:
    // Awaits one key through a pointer, so the string has to outlive the suspension. It does, as
    // it is waitFor()'s own parameter, taken by value and kept in the coroutine frame.
    struct Waiting {
        FakeCaptureHost *host;
        const QString *key;
        bool await_ready() const { return host->m_answers.contains(*key); }
        // There is room for one handle per key, so two calls must not wait under the same key at
        // the same time.
        void await_suspend(std::coroutine_handle<> handle) { host->m_waiting.insert(*key, handle); }
        Answer await_resume() const
        {
            // Taking the answer uses it up; the next call with this key needs a new one.
            Answer a = host->m_answers.take(*key);
            if (a.error) {
                std::rethrow_exception(a.error);
            }
            return a;
        }
    };
    QCoro::Task<Answer> waitFor(QString key)
    {
        // A named awaiter: GCC 12 mishandles temporaries with destructors in co_await.
        Waiting waiting{this, &key};
        Answer a = co_await waiting;
        co_return a;
    }

    QHash<QString, Answer> m_answers;
    QHash<QString, std::coroutine_handle<>> m_waiting;
    bool m_holdFetches = false;
};

// A login item with a status the test sets and a switch that may fail.
class FakeLoginItem : public LoginItemControlling {
public:
    bool enabled = false;
    bool approval = false;
    bool fails = false;
    // What a successful registration leads to.
    bool registrationNeedsApproval = false;
    int settingsOpened = 0;

    bool isEnabled() const override { return enabled; }
    bool needsApproval() const override { return approval; }
    // The order matters when both flags are set: switching on then raises approval first and
    // throws after, with enabled unchanged. Without a failure, a switch that needs approval
    // changes approval alone, and switching off clears enabled but leaves approval as it was.
    void setEnabled(bool on) override
    {
        if (on && registrationNeedsApproval) {
            approval = true;
        }
        if (fails) {
            throw LoginItemError(QStringLiteral("refused"));
        }
        if (!(on && registrationNeedsApproval)) {
            enabled = on;
        }
    }
    void openSettings() override { ++settingsOpened; }
};

} // namespace quillary::test
