#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillary {

// Cooperative cancellation for coroutines, which cannot be cancelled from outside. The owner
// keeps a CancelSource and hands its token to the work; the work checks the token at every
// point where stopping is allowed, and registers callbacks (aborting a reply in flight).
class CancelToken {
public:
    // A token that is never cancelled.
    CancelToken();

    bool isCancelled() const;
    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

    // Calls fn once when the token is cancelled (at once when it already is). The returned id
    // removes the callback again; callbacks run on the cancelling thread.
    int onCancel(std::function<void()> fn) const;
    void removeCallback(int id) const;

private:
    friend class CancelSource;
    struct State {
        std::mutex mutex;
        bool cancelled = false;
        int nextId = 1;
        std::vector<std::pair<int, std::function<void()>>> callbacks;
    };
    explicit CancelToken(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

class CancelSource {
public:
    CancelSource();
    ~CancelSource() = default;

    CancelToken token() const;
    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<CancelToken::State> m_state;
};

// Removes a cancel callback when the scope ends.
class CancelRegistration {
public:
    CancelRegistration(const CancelToken &token, std::function<void()> fn);
    ~CancelRegistration();
    CancelRegistration(const CancelRegistration &) = delete;
    CancelRegistration &operator=(const CancelRegistration &) = delete;

private:
    CancelToken m_token;
    int m_id;
};

} // namespace quillary
