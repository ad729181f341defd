/*
 * Chains the writes of each key. m_tails holds the newest write per key; reserve() puts a new one
 * there and keeps the replaced one as its predecessor. run() hands the place to a detached
 * coroutine that waits for the predecessor, sends, stores the bytes or error in the shared Write
 * and resumes whoever waits on it. A place destroyed without running goes through settle()
 * instead, which keeps the chain intact. Nothing here locks, so all calls belong on one thread.
 */
#include "NoteWriteOrder.h"

#include <coroutine>
#include <utility>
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
        // Set before anyone is resumed: a coroutine that checks this write during the loop then
        // goes straight on instead of joining a list already taken.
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

    // A write may end before anyone waits for it, for example when its operation never suspends.
    // Suspending then would be forever, as finish() has already run.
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
    // Everything is caught, including a throw from operation() itself, because finish() must be
    // reached: otherwise the caller and the key's later writes would wait forever.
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

// A place given up: it still ends only after the write before it, so later writes keep waiting
// for that one. The task is dropped on purpose, as above.
QCoro::Task<void> settle(std::shared_ptr<NoteWriteOrder::Write> previous, std::shared_ptr<NoteWriteOrder::Write> write,
                         std::function<void()> released)
{
    if (previous) {
        WriteFinished previousFinished{previous};
        co_await previousFinished;
        previous.reset();
    }
    // The tail entry goes first, so code resumed by finish() no longer finds this write under its
    // key.
    released();
    write->finish();
}

void giveUp(std::shared_ptr<NoteWriteOrder::Write> previous, std::shared_ptr<NoteWriteOrder::Write> write,
            std::function<void()> released)
{
    settle(std::move(previous), std::move(write), std::move(released));
}

} // namespace

NoteWriteOrder &NoteWriteOrder::shared()
{
    static NoteWriteOrder order;
    return order;
}

NoteWriteOrder::Place::Place(NoteWriteOrder *order, QString key, QUuid token, std::shared_ptr<Write> previous,
                             std::shared_ptr<Write> write)
    : m_order(order)
    , m_key(std::move(key))
    , m_token(token)
    , m_previous(std::move(previous))
    , m_write(std::move(write))
{
}

NoteWriteOrder::Place::Place(Place &&other) noexcept
    : m_order(std::exchange(other.m_order, nullptr))
    , m_key(std::move(other.m_key))
    , m_token(other.m_token)
    , m_previous(std::move(other.m_previous))
    , m_write(std::move(other.m_write))
{
}

// A moved-from place has no order and a place that was run has no write; neither has a turn to
// give up. Otherwise key and token are copied, since settle() may end long after this object, and
// the order must still exist then.
NoteWriteOrder::Place::~Place()
{
    if (!m_order || !m_write) {
        return;
    }
    NoteWriteOrder *order = m_order;
    const QString key = m_key;
    const QUuid token = m_token;
    giveUp(std::move(m_previous), std::move(m_write), [order, key, token] { order->release(key, token); });
}

// The token guards a newer tail. With A and then B reserved under one key, the entry carries B's
// token, so A's release changes nothing and B's removes it.
void NoteWriteOrder::release(const QString &key, const QUuid &token)
{
    if (const auto found = m_tails.find(key); found != m_tails.end() && found->first == token) {
        m_tails.erase(found);
    }
}

// The predecessor may already be finished while its caller has not yet released it; waiting for it
// then ends at once.
NoteWriteOrder::Place NoteWriteOrder::reserve(const QString &key)
{
    std::shared_ptr<Write> previous;
    if (const auto found = m_tails.constFind(key); found != m_tails.cend()) {
        previous = found->second;
    }
    const QUuid token = QUuid::createUuid();
    auto write = std::make_shared<Write>();
    m_tails.insert(key, {token, write});
    return Place(this, key, token, std::move(previous), std::move(write));
}

// A plain function, not a coroutine: the turn is taken during the call itself.
QCoro::Task<QByteArray> NoteWriteOrder::run(QString key, Operation operation)
{
    return run(reserve(key), std::move(operation));
}

QCoro::Task<QByteArray> NoteWriteOrder::run(Place place, Operation operation)
{
    const QString key = place.m_key;
    const QUuid token = place.m_token;
    // Emptying the place here keeps its destructor from giving up the turn that is now being used.
    std::shared_ptr<Write> write = std::move(place.m_write);
    start(std::move(place.m_previous), write, std::move(operation));

    WriteFinished finished{write};
    co_await finished;

    // A later write of the key keeps its own entry.
    release(key, token);
    if (write->error) {
        std::rethrow_exception(write->error);
    }
    QByteArray bytes = write->bytes;
    co_return bytes;
}

} // namespace quillary
