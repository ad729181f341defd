#pragma once

#include "editor/NoteImageUploader.h"

#include <memory>

namespace quillary {

class APIClient;

// The editor's pictures go to the service's note-image storage: a signed slot, the PUT of the
// bytes (a file streamed as it is), then the finalize call whose answer is the picture's
// address. A refusal, an unreachable service or a cut transfer answers none; anything else is
// also recorded as a diagnostic.
class ServiceNoteImageUploader final : public NoteImageUploader {
public:
    // Over client; null: the process's client.
    explicit ServiceNoteImageUploader(APIClient *client = nullptr);

    QCoro::Task<std::optional<QString>> upload(NoteImageUpload picture, CancelToken cancel) override;

    // Over the process's client.
    [[nodiscard]] static std::shared_ptr<NoteImageUploader> processWide();

private:
    APIClient *m_client;
};

} // namespace quillary
