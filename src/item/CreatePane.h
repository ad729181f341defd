#pragma once

#include "endpoints/CreateDocEvent.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quillary {

class APIClient;

// What the Create pane shows: the prompt box (idle), or the document as it streams in.
struct CreatePaneState {
    enum class Phase { idle, generating, done };

    Phase phase = Phase::idle;
    QString prompt;
    QString preview;
    int previewRevision = 0;
    std::optional<QString> notice;
    // The document already handed to the parent: a repeated "done" (a retried stream) is
    // not a second document.
    std::optional<QString> createdId;

    bool operator==(const CreatePaneState &) const = default;
};

// The prompt as sent: spaces and tabs trimmed at both ends, line breaks kept.
[[nodiscard]] QString createPanePrompt(const QString &prompt);

// Applies one stream event; returns the output id to hand to the parent, at most once per pane.
std::optional<QString> applyCreateDocEvent(CreatePaneState &state, const CreateDocEvent &event);
// The stream ended (failed: with an error).
void finishCreateDocStream(CreatePaneState &state, bool failed);

inline constexpr auto kCreatePaneNetworkError = "Network error. Try again.";

// The Create pane's state and its one generation. The generation is not the view's: it runs
// on when the pane is gone and still reports the document. Main thread only.
class CreatePaneModel : public QObject {
    Q_OBJECT
public:

    CreatePaneModel(QString itemId, std::function<void(const QString &outputId)> onCreated, APIClient *api = nullptr,
                    QObject *parent = nullptr);

    [[nodiscard]] const CreatePaneState &state() const { return m_state; }
    [[nodiscard]] bool canSubmit() const;
    void setPrompt(const QString &prompt);
    // The Create button and the field's submit.
    void submit();

    // Tests and benchmarks feed events without a service.
    void apply(const CreateDocEvent &event);
    // Lets the model go when its pane does: at once, or, while a generation runs, once it has
    // ended and reported its document.
    void retire();

Q_SIGNALS:
    void changed();
    void previewChanged(const QString &preview, int revision);
    void streamFinished();

private:
    friend struct CreatePaneAccess;
    void finish(bool failed);

    QString m_itemId;
    std::function<void(const QString &)> m_onCreated;
    APIClient *m_api;
    CreatePaneState m_state;
};

} // namespace quillary
