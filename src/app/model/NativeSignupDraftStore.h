#pragma once

#include <QString>

namespace quillary {

// Where an unfinished sign-up keeps its draft: "Signup/draft.json" in the application's data
// folder, and "draft-v2.json" beside it for the newer flow. Only the file operations the
// session needs live here; the drafts' contents belong to the sign-up screens. The operations
// throw std::runtime_error when the file system refuses them.
struct NativeSignupDraftStore {
    QString fileURL;

    // Creates the folder when missing; throws when it cannot be found or made.
    static QString defaultFileURL();
    static NativeSignupDraftStore standard() { return {defaultFileURL()}; }

    bool exists() const;
    // Deletes the file when it exists.
    void remove() const;
    // Moves the file to "signed-out-<UPPER-CASE UUID>.json" in the same folder; nothing when absent.
    void archiveSignedOut() const;
};

struct NativeSignupDraftStoreV2 {
    QString fileURL;

    // "draft-v2.json" in the folder of NativeSignupDraftStore::defaultFileURL().
    static NativeSignupDraftStoreV2 standard();

    bool exists() const;
    void remove() const;
    void archiveSignedOut() const;
};

} // namespace quillary
