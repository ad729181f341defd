#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

// The guide's names for what it points at; the rail marks library, chat and map.
enum class SpotlightTarget { library, chat, map };

enum class SpotlightPage { home, note, library };

// Where the tour wants the window to go.
struct SpotlightNavigation {
    SpotlightPage page = SpotlightPage::home;
    QString itemId;
    int serial = 0;
    bool operator==(const SpotlightNavigation &) const = default;
};

inline size_t qHash(SpotlightTarget target, size_t seed = 0)
{
    return ::qHash(static_cast<int>(target), seed);
}

// The guided tour's controller, as far as the window hosts it. The tour's steps, its record
// and its card come with the guide; this keeps only what the window sets and reads, so the
// shell's wiring is in place when they arrive.
class SpotlightGuideController : public QObject {
    Q_OBJECT
public:
    explicit SpotlightGuideController(QObject *parent = nullptr);

    static SpotlightGuideController &shared();

    // Set by the window.
    std::function<bool()> systemQuiet;
    std::function<void()> onStart;
    std::function<bool(const QString &itemId)> welcomeNoteAvailable;
    QHash<QString, bool> quietFlags;
    // Quiet only with at least one flag, every flag true and the system quiet.
    bool windowQuiet() const;

    const std::optional<QString> &userId() const { return m_userId; }
    const std::optional<SpotlightNavigation> &navigationRequest() const { return m_navigationRequest; }
    void setNavigationRequest(std::optional<SpotlightNavigation> request);
    bool running() const { return m_running; }
    quint64 generation() const { return m_generation; }
    const QSet<SpotlightTarget> &presentTargets() const { return m_presentTargets; }

    // Lower-cases the id; a new id raises the generation and stops the tour.
    void setUserId(std::optional<QString> id);
    QCoro::Task<void> evaluate();
    void start();
    void stop();
    void updatePresentTargets(const QSet<SpotlightTarget> &targets);

Q_SIGNALS:
    void navigationRequestChanged();

private:
    std::optional<QString> m_userId;
    std::optional<SpotlightNavigation> m_navigationRequest;
    QSet<SpotlightTarget> m_presentTargets;
    quint64 m_generation = 0;
    bool m_running = false;
};

} // namespace quillary
