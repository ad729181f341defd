/*
 * Lets an owner tell running work to stop. A CancelSource and its tokens share one State through
 * shared_ptr, so it lives as long as either side needs it. cancel() sets the flag and runs the
 * registered callbacks, and CancelRegistration ties such a callback to a scope.
 */
#include "CancelToken.h"

#include "QuillaryError.h"

namespace quillary {

CancelToken::CancelToken()
    : m_state(std::make_shared<State>())
{
}

CancelToken::CancelToken(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

bool CancelToken::isCancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

void CancelToken::throwIfCancelled() const
{
    if (isCancelled()) {
        throw CancelledError();
    }
}

int CancelToken::onCancel(std::function<void()> fn) const
{
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const int id = m_state->nextId++;
            m_state->callbacks.emplace_back(id, std::move(fn));
            return id;
        }
    }
    // Run outside the lock, since fn may use this token again and the mutex is not recursive. Ids
    // start at 1, so 0 tells CancelRegistration that there is nothing to remove.
    fn();
    return 0;
}

void CancelToken::removeCallback(int id) const
{
    std::lock_guard lock(m_state->mutex);
    auto &cbs = m_state->callbacks;
    std::erase_if(cbs, [id](const auto &entry) { return entry.first == id; });
}

CancelSource::CancelSource()
    : m_state(std::make_shared<CancelToken::State>())
{
}

CancelToken CancelSource::token() const
{
    return CancelToken(m_state);
}

void CancelSource::cancel()
{
    std::vector<std::pair<int, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled) {
            return;
        }
        m_state->cancelled = true;
        // Taking the callbacks out under the lock makes each run at most once and lets them call
        // removeCallback() without a deadlock.
        callbacks.swap(m_state->callbacks);
    }
    for (auto &entry : callbacks) {
        entry.second();
    }
}

bool CancelSource::isCancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

CancelRegistration::CancelRegistration(const CancelToken &token, std::function<void()> fn)
    : m_token(token)
    , m_id(token.onCancel(std::move(fn)))
{
}

CancelRegistration::~CancelRegistration()
{
    if (m_id != 0) {
        m_token.removeCallback(m_id);
    }
}

} // namespace quillary
