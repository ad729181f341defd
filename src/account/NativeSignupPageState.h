#pragma once

#include "import/NotesImporter.h"
#include "platform/CancelToken.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

// What the pages of one sign-up content share: the single running operation, the one message
// line and the Apple Notes overlay. Pages come and go; this state stays with the content, so a
// page's operation outlives the widget that started it. Main thread only.
class NativeSignupPageState : public QObject {
    Q_OBJECT
public:
    static constexpr auto kStepFailedText = "Couldn\u2019t finish this step. Your progress is saved. Please try again.";
    static constexpr auto kPrepareImportFailedText = "Couldn\u2019t prepare the import. Please try again.";

    using Operation = std::function<QCoro::Task<void>(CancelToken)>;

    // `coordinatorBusy` tells whether the flow's coordinator runs an operation of its own.
    explicit NativeSignupPageState(std::function<bool()> coordinatorBusy, QObject *parent = nullptr);
    ~NativeSignupPageState() override;

    [[nodiscard]] bool working() const { return m_working; }
    [[nodiscard]] const std::optional<QString> &message() const { return m_message; }
    void setMessage(std::optional<QString> message);
    [[nodiscard]] bool showImport() const { return m_showImport; }
    void setShowImport(bool show);
    [[nodiscard]] const std::optional<AppleNotesImporter::SignupStagingContext> &importContext() const
    {
        return m_importContext;
    }
    void setImportContext(AppleNotesImporter::SignupStagingContext context);
    [[nodiscard]] bool imported() const { return m_imported; }
    void setImported(bool imported) { m_imported = imported; }
    // True while this content or the coordinator works: the pages' buttons are off then.
    [[nodiscard]] bool blocked() const;

    // Runs one page operation unless one runs already or the coordinator is busy. A failure
    // other than a cancellation shows the generic step text, never the error's own. Only the
    // latest operation's end is applied.
    void perform(Operation operation);
    // The content leaves the screen: its operation is cancelled and nothing it still does lands.
    void leave();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(Operation operation, QUuid id, CancelToken token);

    std::function<bool()> m_coordinatorBusy;
    bool m_working = false;
    std::optional<QString> m_message;
    bool m_showImport = false;
    std::optional<AppleNotesImporter::SignupStagingContext> m_importContext;
    bool m_imported = false;
    QUuid m_operationID;
    CancelSource m_cancel;
};

} // namespace quillary
