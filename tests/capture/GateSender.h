#pragma once

#include "capture/SaveBarSender.h"
#include "platform/QuillaryError.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace quillary::test {

// A save bar sender whose calls end only when the test answers them, so a test decides the
// order in which rows finish. Uploads are keyed by file name, links by the link. An answer
// resumes the waiting call at once, inside answer() or fail().
class GateSender : public SaveBarSender {
public:
    QStringList started;
    QStringList ended;
    QList<QPair<QString, QString>> filed;

    QCoro::Task<std::optional<QString>> analyzeURL(QString url, bool) override { return wait(std::move(url)); }
    QCoro::Task<std::optional<QString>> uploadFile(QString, QString fileName, QString, bool) override
    {
        return wait(std::move(fileName));
    }
    QCoro::Task<void> addItemToFolders(QString itemId, QString folderId) override
    {
        filed.append({itemId, folderId});
        co_return;
    }

    void answer(const QString &key, std::optional<QString> id)
    {
        m_answers.insert(key, {std::move(id), nullptr});
        resume(key);
    }
    template <typename E>
    void fail(const QString &key, E error)
    {
        m_answers.insert(key, {std::nullopt, std::make_exception_ptr(std::move(error))});
        resume(key);
    }
    // Ends every call still waiting as a request cut off at shutdown does, so that no caller is
    // left suspended when the test ends. Calls started by the callers it resumes end too.
    void cancelWaiting()
    {
        while (!m_suspended.empty()) {
            const auto [key, handle] = m_suspended.front();
            m_suspended.erase(m_suspended.begin());
            if (m_waiting.value(key) == handle) {
                m_waiting.remove(key);
            }
            m_answers.insert(key, {std::nullopt, std::make_exception_ptr(CancelledError())});
            handle.resume();
        }
    }
    // Links still waiting for their answer.
    QStringList inFlight() const
    {
        QStringList waiting;
        for (const QString &key : started) {
            if (!ended.contains(key)) {
                waiting << key;
            }
        }
        return waiting;
    }

private:
    // Trivially destructible, and awaited as a named value: GCC 12 mishandles temporaries
    // with destructors in a co_await expression.
    struct Answered {
        GateSender *gate;
        const QString *key;
        bool await_ready() const { return gate->m_answers.contains(*key); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            gate->m_waiting.insert(*key, handle);
            gate->m_suspended.emplace_back(*key, handle);
        }
        void await_resume() const {}
    };
    void resume(const QString &key)
    {
        if (const auto handle = m_waiting.take(key)) {
            std::erase(m_suspended, std::pair<QString, std::coroutine_handle<>>(key, handle));
            handle.resume();
        }
    }

    struct Answer {
        std::optional<QString> id;
        std::exception_ptr error;
    };

    QCoro::Task<std::optional<QString>> wait(QString key)
    {
        started.append(key);
        Answered answered{this, &key};
        co_await answered;
        const Answer answer = m_answers.take(key);
        ended.append(key);
        if (answer.error) {
            std::rethrow_exception(answer.error);
        }
        co_return answer.id;
    }

    QHash<QString, Answer> m_answers;
    QHash<QString, std::coroutine_handle<>> m_waiting;
    // Every suspended call in the order it started; a key asked for twice has two entries.
    std::vector<std::pair<QString, std::coroutine_handle<>>> m_suspended;
};

} // namespace quillary::test
