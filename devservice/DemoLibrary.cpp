/*
 * Fills a service state with one account's sample folders and items, built from fixed ids and
 * texts plus times counted back from a single instant. Folder rows go in first, then one block per
 * item starts from a record holding just its ids, sets the fields that its case needs and pushes
 * it. Items point at folders by id, so the folder constants tie the two lists together. Nothing
 * here looks for rows from an earlier call, and the ids are the same on each call. The state is
 * marked as changed once, after the last row.
 */
#include "DemoLibrary.h"

namespace quillary::dev::DemoLibrary {

namespace {

// Each id is used twice: for the folder's own row and in the folderIds of the items filed there.
// Sharing the constant keeps both ends in step when an id is changed.
const QString ResearchFolder = QStringLiteral("3d2f7a10-5c4b-4e8a-9f61-0b7c2d9e4a11");
const QString PapersFolder = QStringLiteral("8a6c1e22-0f3d-4b5a-8c7e-1d2f3a4b5c22");
const QString ReadingFolder = QStringLiteral("c4e8f033-7a2b-4d1c-9e5f-6a7b8c9d0e33");

// Goes back from now by the sum of all four parts. For example, (12, 3, 14, 512) takes off 12
// days, then 3 * 3600 + 14 * 60 = 11640 seconds, then 512 milliseconds. Larger arguments therefore
// mean older times.
QDateTime ago(const QDateTime &now, int days, int hours, int minutes, int ms)
{
    return now.addDays(-days).addSecs(-(hours * 3600 + minutes * 60)).addMSecs(-ms);
}

// Sets the three ids and nothing else, so a field that a block below doesn't mention keeps the
// default of DevItem. The ids are plain ASCII, which is why Latin-1 conversion is enough.
DevItem baseItem(const QString &accountId, const char *itemId, const char *contentId)
{
    DevItem item;
    item.accountId = accountId;
    item.userItemId = QString::fromLatin1(itemId);
    item.contentId = QString::fromLatin1(contentId);
    return item;
}

} // namespace

void seed(DevState &state, const QString &accountId, const QDateTime &now)
{
    // In UTC a day is 24 hours long, so going back over a daylight saving change can't shift the
    // hours of the derived times.
    const QDateTime base = now.toUTC();
    // The fourth value is the parent folder: empty for a folder at the top level, and the id of
    // Research for Papers, which makes that one nested. The parent is pushed before its child.
    state.folders.push_back({ResearchFolder, accountId, QStringLiteral("Research"), std::nullopt, ago(base, 40, 0, 0, 0)});
    state.folders.push_back({PapersFolder, accountId, QStringLiteral("Papers"), ResearchFolder, ago(base, 35, 2, 0, 0)});
    state.folders.push_back({ReadingFolder, accountId, QStringLiteral("Reading list"), std::nullopt, ago(base, 30, 5, 0, 0)});

    {
        DevItem item = baseItem(accountId, "0f8e2b1a-4c6d-4a3e-b1f2-7e9d8c6b5a01", "c0a1b2c3-d4e5-4f60-8a71-b2c3d4e5f601");
        item.pinned = true;
        item.folderIds = {ReadingFolder};
        item.createdAt = ago(base, 12, 3, 14, 512);
        // Activity is later than creation: about 1 day ago against 12 days. Keep the arguments
        // here smaller than those of createdAt when changing either.
        item.activityAt = ago(base, 1, 2, 40, 87);
        item.title = QStringLiteral("The Quiet Power of Writing Things Down");
        // The custom title stands beside the original title and doesn't replace it, so both remain
        // in the record.
        item.customTitle = QStringLiteral("Writing things down (keep)");
        item.url = QStringLiteral("https://fieldnotes.substack.com/p/the-quiet-power-of-writing-things-down");
        item.platform = QStringLiteral("substack");
        item.thumbnailUrl = QStringLiteral("https://substackcdn.com/image/fetch/w_1200/fieldnotes-writing.jpg");
        item.autoTransform = true;
        item.defaultOutputTitle = QStringLiteral("Why writing things down works");
        item.defaultOutputTldr = QStringLiteral("Notes free working memory and turn vague ideas into decisions.");
        item.defaultOutputMd = QStringLiteral(
            "## Key ideas\n\n- Writing frees working memory for thinking.\n- A written note can be revisited, argued with and improved.\n"
            "- Short daily notes beat rare long ones.\n\n> \"The palest ink is better than the best memory.\"\n");
        item.sourceSnippet = QStringLiteral("Most of what we call thinking happens on paper, not in the head. The act of writing...");
        // Push order matters beyond this function. The agent script works on the first live items
        // in stored order, so in a state that was empty before, this item is the one it files and
        // the next one is the one its plan renames.
        state.items.push_back(item);
    }
    {
        DevItem item = baseItem(accountId, "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02", "c1b2c3d4-e5f6-4071-9a82-c3d4e5f6a702");
        item.folderIds = {ResearchFolder};
        item.createdAt = ago(base, 3, 6, 5, 250);
        item.activityAt = ago(base, 0, 4, 12, 731);
        item.title = QStringLiteral("How Transformers Actually Work: A Visual Guide");
        item.url = QStringLiteral("https://www.youtube.com/watch?v=wjZofJX0v4M");
        item.platform = QStringLiteral("youtube");
        item.thumbnailUrl = QStringLiteral("https://i.ytimg.com/vi/wjZofJX0v4M/hqdefault.jpg");
        // Durations are in seconds: 1634 is 27 minutes and 14 seconds.
        item.durationSeconds = 1634.0;
        item.transcriptionStatus = QStringLiteral("done");
        item.autoTransform = true;
        item.mediaKind = QStringLiteral("video");
        item.defaultOutputTitle = QStringLiteral("Transformers, step by step");
        item.defaultOutputTldr = QStringLiteral("Attention lets every token weigh every other token; stacking it builds meaning.");
        // This body has a numbered list, bold text and a table, where the first item's has bullets
        // and a block quote. Shortening it takes those forms out of the sample.
        item.defaultOutputMd = QStringLiteral(
            "## Summary\n\n1. Tokens become vectors (embeddings).\n2. **Attention** mixes information between positions.\n"
            "3. Feed-forward layers store facts.\n\n| Part | Role |\n|---|---|\n| Attention | context |\n| MLP | memory |\n");
        item.sourceSnippet = QStringLiteral("[00:00] Let's start with a question: what does it actually mean for a model to pay attention?");
        state.items.push_back(item);
    }
    {
        DevItem item = baseItem(accountId, "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d03", "c2c3d4e5-f6a7-4182-8b93-d4e5f6a7b803");
        item.folderIds = {ResearchFolder};
        item.createdAt = ago(base, 6, 1, 30, 9);
        item.activityAt = ago(base, 2, 0, 15, 412);
        item.title = QStringLiteral("Ep. 214: Sleep, Memory and Learning with Dr. Ana Ruiz");
        item.url = QStringLiteral("https://podcasts.example-audio.com/mindful-science/episodes/214");
        item.platform = QStringLiteral("podcast");
        item.thumbnailUrl = QStringLiteral("https://podcasts.example-audio.com/art/mindful-science-600.jpg");
        // 1 hour, 5 minutes and 21.5 seconds. The half second shows that durations aren't whole
        // numbers, so code that reads them must not assume integers.
        item.durationSeconds = 3921.5;
        item.transcriptionStatus = QStringLiteral("done");
        item.autoTransform = true;
        item.mediaKind = QStringLiteral("audio");
        item.defaultOutputTitle = QStringLiteral("Sleep and memory");
        item.defaultOutputTldr = QStringLiteral("Deep sleep replays the day's learning; cutting it short costs recall.");
        item.defaultOutputMd = QStringLiteral("## Takeaways\n\n- Slow-wave sleep consolidates facts.\n- REM sleep helps with skills.\n- Naps of 20 minutes help without grogginess.\n");
        item.sourceSnippet = QStringLiteral("Welcome back to Mindful Science. Today my guest studies what the brain does at night...");
        state.items.push_back(item);
    }
    {
        DevItem item = baseItem(accountId, "3c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e04", "c3d4e5f6-a7b8-4293-9ca4-e5f6a7b8c904");
        item.folderIds = {PapersFolder};
        item.createdAt = ago(base, 9, 8, 45, 618);
        item.title = QStringLiteral("SQLite Is Not a Toy Database");
        item.url = QStringLiteral("https://antonz.org/sqlite-is-not-a-toy-database/");
        item.platform = QStringLiteral("webpage");
        item.thumbnailUrl = QStringLiteral("https://antonz.org/sqlite-is-not-a-toy-database/cover.png");
        item.autoTransform = false;
        // Goes with autoTransform being false: no summary was attempted, so this block sets no
        // output title, short text or body, and the source snippet is its sole text. It sets no
        // activity time either.
        item.transformSkippedReason = QStringLiteral("auto_transform_off");
        item.sourceSnippet = QStringLiteral("There is a common belief that SQLite is a toy database, unfit for production...");
        state.items.push_back(item);
    }
    {
        DevItem item = baseItem(accountId, "4d5e6f7a-8b9c-4d0e-9f1a-3b4c5d6e7f05", "c4e5f6a7-b8c9-43a4-8db5-f6a7b8c9da05");
        item.createdAt = ago(base, 1, 5, 2, 140);
        item.activityAt = ago(base, 0, 1, 3, 998);
        item.title = QStringLiteral("Project kickoff notes");
        // A note has no page to link to, so a fixed URN takes the place of a web address. Notes
        // that the agent script writes use the same value.
        item.url = QStringLiteral("urn:manual:note");
        item.platform = QStringLiteral("manual");
        // The note, the recording and the upload share the platform "manual", so this field is
        // what tells the three apart.
        item.ingestSource = QStringLiteral("note_editor");
        item.defaultOutputTitle = QStringLiteral("Project kickoff notes");
        // One box is ticked and two are open, so both states of a task list occur in the sample.
        item.defaultOutputMd = QStringLiteral(
            "# Project kickoff\n\n- [x] Agree on scope\n- [ ] Draft the timeline\n- [ ] Book the review\n\n**Owner:** Sam\n");
        item.sourceSnippet = QStringLiteral("Project kickoff. Agree on scope, draft the timeline, book the review.");
        state.items.push_back(item);
    }
    {
        DevItem item = baseItem(accountId, "5e6f7a8b-9c0d-4e1f-8a2b-4c5d6e7f8a06", "c5f6a7b8-c9da-44b5-9ec6-a7b8c9dae106");
        item.createdAt = ago(base, 0, 2, 20, 333);
        item.activityAt = ago(base, 0, 2, 18, 5);
        item.title = QStringLiteral("Voice memo: product ideas");
        // The file name repeats the item's id. Change the two together, here and in the uploaded
        // PDF below.
        item.url = QStringLiteral("https://files.quillary.test/recordings/5e6f7a8b-9c0d-4e1f-8a2b-4c5d6e7f8a06.m4a");
        item.platform = QStringLiteral("manual");
        item.durationSeconds = 214.0;
        // Still in progress, so the block sets neither output nor snippet. The status is plain
        // stored data, and nothing in this function moves it on.
        item.transcriptionStatus = QStringLiteral("processing");
        item.autoTransform = true;
        item.ingestSource = QStringLiteral("voice_recording");
        item.mediaKind = QStringLiteral("audio");
        state.items.push_back(item);
    }
    {
        DevItem item = baseItem(accountId, "6f7a8b9c-0d1e-4f2a-9b3c-5d6e7f8a9b07", "c6a7b8c9-dae1-45c6-8fd7-b8c9dae1f207");
        item.folderIds = {PapersFolder};
        item.createdAt = ago(base, 20, 4, 0, 77);
        item.activityAt = ago(base, 15, 9, 30, 400);
        item.title = QStringLiteral("attention-is-all-you-need.pdf");
        // The original title is the bare file name of the upload, and the custom title gives the
        // readable form.
        item.customTitle = QStringLiteral("Attention Is All You Need (paper)");
        item.url = QStringLiteral("https://files.quillary.test/uploads/6f7a8b9c-0d1e-4f2a-9b3c-5d6e7f8a9b07.pdf");
        item.platform = QStringLiteral("manual");
        item.autoTransform = true;
        item.ingestSource = QStringLiteral("file_upload");
        item.defaultOutputTitle = QStringLiteral("The Transformer paper");
        item.defaultOutputTldr = QStringLiteral("Replaces recurrence with attention and trains far faster.");
        item.defaultOutputMd = QStringLiteral("## Contribution\n\nA sequence model built only from attention layers.\n");
        item.sourceSnippet = QStringLiteral("The dominant sequence transduction models are based on complex recurrent or convolutional neural networks...");
        state.items.push_back(item);
    }
    {
        // A transcription that ran out of quota, so the summary was skipped and then failed.
        DevItem item = baseItem(accountId, "7a8b9c0d-1e2f-4a3b-8c4d-6e7f8a9b0c08", "c7b8c9da-e1f2-46d7-9ae8-c9dae1f2a308");
        item.folderIds = {ResearchFolder};
        item.createdAt = ago(base, 4, 7, 10, 901);
        item.activityAt = ago(base, 4, 6, 58, 120);
        item.title = QStringLiteral("Lecture 7: Distributed Consensus");
        item.customTitle = QStringLiteral("Consensus lecture");
        item.url = QStringLiteral("https://www.youtube.com/watch?v=YbZ3zDzDnrw");
        item.platform = QStringLiteral("youtube");
        item.thumbnailUrl = QStringLiteral("https://i.ytimg.com/vi/YbZ3zDzDnrw/hqdefault.jpg");
        item.durationSeconds = 4805.0;
        item.transcriptionStatus = QStringLiteral("failed");
        item.transcriptionError = QStringLiteral("quota_exhausted");
        item.transformSkippedReason = QStringLiteral("transcription_failed");
        // Equal to the activity time above, so the failure is the item's latest event. It lies 12
        // minutes and 0.781 seconds after creation.
        item.transformFailedAt = ago(base, 4, 6, 58, 120);
        item.autoTransform = true;
        item.ingestSource = QStringLiteral("link");
        item.mediaKind = QStringLiteral("video");
        item.defaultOutputTitle = QStringLiteral("Distributed consensus");
        // The output fields hold stand-by wording even though the transform failed. Having an
        // output text is therefore no proof that an item was summarised; the failure shows in the
        // status fields.
        item.defaultOutputTldr = QStringLiteral("Summary pending: transcription needs more minutes.");
        item.defaultOutputMd = QStringLiteral("_The summary will be written once the transcript is ready._\n");
        item.sourceSnippet = QStringLiteral("Today: Paxos, Raft, and why agreeing is hard when machines fail.");
        state.items.push_back(item);
    }
    {
        // In the Trash: every field of the record is filled.
        DevItem item = baseItem(accountId, "8b9c0d1e-2f3a-4b4c-9d5e-7f8a9b0c1d09", "c8c9dae1-f2a3-47e8-8bf9-dae1f2a3b409");
        item.folderIds = {ReadingFolder};
        item.createdAt = ago(base, 25, 2, 0, 650);
        item.activityAt = ago(base, 5, 1, 0, 12);
        // The one item here with a deletion time. It keeps its folder, and the deletion is later
        // than the last activity: about 2 days ago against 5.
        item.deletedAt = ago(base, 2, 3, 33, 210);
        item.title = QStringLiteral("The Feynman Technique, Explained");
        item.customTitle = QStringLiteral("Feynman technique");
        item.url = QStringLiteral("https://www.youtube.com/watch?v=_f-qkGJBPts");
        item.platform = QStringLiteral("youtube");
        item.thumbnailUrl = QStringLiteral("https://i.ytimg.com/vi/_f-qkGJBPts/hqdefault.jpg");
        item.durationSeconds = 512.25;
        item.transcriptionStatus = QStringLiteral("done");
        // The status is "done" although an error text and a skip reason are set too. A reader that
        // took any error text for a failure would misjudge this record.
        item.transcriptionError = QStringLiteral("deferred");
        item.transformSkippedReason = QStringLiteral("retried");
        // 3 hours and 0.15 seconds after creation, so the failure falls inside the item's life and
        // well before its last activity.
        item.transformFailedAt = ago(base, 24, 23, 0, 500);
        item.autoTransform = true;
        item.ingestSource = QStringLiteral("link");
        item.mediaKind = QStringLiteral("video");
        item.defaultOutputTitle = QStringLiteral("Learn by explaining");
        item.defaultOutputTldr = QStringLiteral("Explain it simply, find the gaps, go back to the source.");
        item.defaultOutputMd = QStringLiteral("## Four steps\n\n1. Pick a concept.\n2. Teach it to a child.\n3. Find the gaps.\n4. Simplify.\n");
        item.sourceSnippet = QStringLiteral("Richard Feynman had a simple way to tell whether he understood something...");
        state.items.push_back(item);
    }
    // A single mark covers the folders and all the items. A row pushed below this call would alter
    // the state without being marked.
    state.markChanged();
}

} // namespace quillary::dev::DemoLibrary
