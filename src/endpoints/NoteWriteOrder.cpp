#include "NoteWriteOrder.h"

#include <coroutine>
#include <exception>
#include <vector>

namespace quillary {

// One write and the coroutines waiting for its end.
struct NoteWriteOrder::Write {
    bool done = false;
    QByteArray bytes;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    void finish()
    {
        done = true;
        const auto waiting = std::move(waiters);
        waiters.clear();
        for (const std::coroutine_handle<> handle : waiting) {
            handle.resume();
        }
    }
};

namespace {

struct WriteFinished {
    std::shared_ptr<NoteWriteOrder::Write> write;

    bool await_ready() const noexcept { return write->done; }
    void await_suspend(std::coroutine_handle<> handle) const { write->waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

QCoro::Task<void> drive(std::shared_ptr<NoteWriteOrder::Write> previous, std::shared_ptr<NoteWriteOrder::Write> write,
                        NoteWriteOrder::Operation operation)
{
    if (previous) {
        // Its outcome belongs to its own caller.
        WriteFinished previousFinished{previous};
        co_await previousFinished;
        previous.reset();
    }
    try {
        QCoro::Task<QByteArray> sending = operation();
        write->bytes = co_await std::move(sending);
    } catch (...) {
        write->error = std::current_exception();
    }
    write->finish();
}

// The task is dropped on purpose: the write runs to its end without its caller.
void start(std::shared_ptr<NoteWriteOrder::Write> previous, std::shared_ptr<NoteWriteOrder::Write> write,
           NoteWriteOrder::Operation operation)
{
    drive(std::move(previous), std::move(write), std::move(operation));
}

} // namespace

NoteWriteOrder &NoteWriteOrder::shared()
{
    static NoteWriteOrder order;
    return order;
}

QCoro::Task<QByteArray> NoteWriteOrder::run(QString key, Operation operation)
{
    std::shared_ptr<Write> previous;
    if (const auto found = m_tails.constFind(key); found != m_tails.cend()) {
        previous = found->second;
    }
    const QUuid token = QUuid::createUuid();
    auto write = std::make_shared<Write>();
    m_tails.insert(key, {token, write});
    start(std::move(previous), write, std::move(operation));

    WriteFinished finished{write};
    co_await finished;

    // A later write of the key keeps its own entry.
    if (const auto found = m_tails.find(key); found != m_tails.end() && found->first == token) {
        m_tails.erase(found);
    }
    if (write->error) {
        std::rethrow_exception(write->error);
    }
    QByteArray bytes = write->bytes;
    co_return bytes;
}

} // namespace quillary
