#pragma once

class QJsonArray;

namespace quillary::dev {

class DevService;
struct DevCall;
struct DevItem;

// Single items, their pin and deletion (DELETE /api/items/{itemId}[?permanent=1]) and their
// documents (GET /api/items/{itemId}/outputs), the media file as a 302 (GET
// /api/items/{itemId}/file), share links (/api/items/{itemId}/share,
// DELETE /api/shares/{shareId}), conversation titles, folder changes and item membership: GET /api/items/{itemId},
// POST /api/folders, PATCH and DELETE /api/folders/{folderId},
// GET and POST /api/items/{itemId}/folders, DELETE /api/items/{itemId}/folders/{folderId}.
void registerItemRoutes(DevService &service);

// The offline store's sync reads: GET /api/library/sync/manifest (sorted by id, "after" an id)
// and GET /api/library/sync/items?ids=a,b,c.
void registerSyncRoutes(DevService &service);

// The notes import: POST /api/import/apple-notes/status and POST /api/import/apple-notes.
void registerImportRoutes(DevService &service);

// Usage, profile and memories, support and the guided tour, account deletion: /api/me/usage,
// /api/profile, /api/profile/reset-inferred, /api/profile/memories, /api/support, /api/me/tour,
// /api/me/tour/complete, /api/account/delete.
void registerProfileRoutes(DevService &service);

// Signed uploads: POST /api/uploads/signed-url, the storage PUT /storage/uploads/{token} (on
// the service itself; checks the signed type and length), POST /api/uploads/finalize and
// /api/uploads/finalize-document (file the stored upload as an item).
void registerUploadRoutes(DevService &service);

// Live recordings: GET /api/recordings/config, POST /api/recordings/live/start, /discard,
// /upload and /save. The admission names the development relay (DevLiveRelay) and a ticket for it.
void registerRecordingRoutes(DevService &service);
// What the service does with a recording once it became an item (a saved live recording, an
// uploaded voice note): it transcribes it, from the live transcript when there is one, and with
// Adapt on writes its summary, so the item page's progress lines end.
void finishRecordingWork(DevCall &call, DevItem &item, const QJsonArray &liveTranscript);

// Saving links and text (POST /api/analyze), item titles (PATCH /api/items/{itemId}/title),
// restore from Trash (POST /api/items/{itemId}/restore), creating, saving and deleting item
// documents (POST /api/items/{itemId}/outputs, PATCH and DELETE
// /api/items/{itemId}/outputs/{outputId}), and notes (POST /api/notes, PATCH /api/notes/{noteId}).
// Saves are revision-checked and merged by lines.
void registerDocumentRoutes(DevService &service);

// Adapt and transcription (POST /api/items/{itemId}/adapt, /transcribe, /retry-transcription),
// the item source (GET and PATCH /api/items/{itemId}/source), the streamed create-doc and
// follow-transform answers, and note images (POST /api/note-images/sign and /finalize, the
// signed PUT and the GET of /storage/note-images/{name}).
void registerStreamRoutes(DevService &service);

} // namespace quillary::dev
