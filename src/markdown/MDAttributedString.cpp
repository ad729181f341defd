/*
 * Keeps a text and the list of attribute runs laid over it in step through appends, edits, copies
 * and comparison, and builds the attachment values that runs can carry. A run stores only its
 * start: it ends where the next one starts, or at the end of the text. Non-empty text has its
 * first run at 0, and the starts rise strictly. An edit of a range clamps it, splits runs at its
 * borders, changes what lies between, then merges equal neighbours again.
 */
#include "markdown/MDAttributedString.h"

#include <algorithm>

namespace quillary {

// Makes a new object on each call, although one divider is like another: attachments compare by
// pointer, so a shared object could let two neighbouring dividers merge into one run.
std::shared_ptr<const MDAttachment> MDAttachment::divider()
{
    auto a = std::make_shared<MDAttachment>();
    a->kind = Kind::divider;
    return a;
}

std::shared_ptr<const MDAttachment> MDAttachment::todoBox(bool checked)
{
    auto a = std::make_shared<MDAttachment>();
    a->kind = Kind::todoBox;
    a->checked = checked;
    return a;
}

std::shared_ptr<const MDAttachment> MDAttachment::image(const QString &url, std::optional<double> widthHint)
{
    auto a = std::make_shared<MDAttachment>();
    a->kind = Kind::image;
    a->url = url;
    a->widthHint = widthHint;
    return a;
}

std::shared_ptr<const MDAttachment> MDAttachment::table(const QStringList &lines)
{
    auto a = std::make_shared<MDAttachment>();
    a->kind = Kind::table;
    a->tableLines = lines;
    return a;
}

MDAttributedString::MDAttributedString(const QString &text, const MDAttributes &attributes)
{
    append(text, attributes);
}

void MDAttributedString::reserve(qsizetype characters, qsizetype runs)
{
    m_text.reserve(characters);
    // A negative count turned into size_t would be a huge request, so it becomes 0 first.
    m_runs.reserve(size_t(std::max<qsizetype>(runs, 0)));
}

void MDAttributedString::append(QStringView text, const MDAttributes &attributes)
{
    // A run without characters would have the same start as the run after it.
    if (text.isEmpty()) {
        return;
    }
    // The run is pushed before the text is appended, so that its start is the old length.
    if (m_runs.empty() || !(*m_runs.back().attributes == attributes)) {
        m_runs.push_back(Run{m_text.size(), std::make_shared<const MDAttributes>(attributes)});
    }
    m_text.append(text);
}

void MDAttributedString::append(QStringView text, const SharedAttributes &attributes)
{
    if (text.isEmpty()) {
        return;
    }
    if (m_runs.empty() || !same(m_runs.back().attributes, attributes)) {
        m_runs.push_back(Run{m_text.size(), attributes});
    }
    m_text.append(text);
}

void MDAttributedString::append(const MDAttributedString &other)
{
    for (qsizetype i = 0; i < other.runCount(); ++i) {
        append(QStringView(other.m_text).mid(other.runStart(i), other.runEnd(i) - other.runStart(i)),
               other.m_runs[size_t(i)].attributes);
    }
}

qsizetype MDAttributedString::runEnd(qsizetype index) const
{
    return size_t(index) + 1 < m_runs.size() ? m_runs[size_t(index) + 1].start : m_text.size();
}

qsizetype MDAttributedString::runIndexAt(qsizetype pos) const
{
    // Finds the first run that starts after pos and steps back one. With starts 0, 4 and 9, pos 5
    // finds the run at 9 and returns index 1.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), pos,
                               [](qsizetype p, const Run &run) { return p < run.start; });
    return qsizetype(it - m_runs.begin()) - 1;
}

qsizetype MDAttributedString::runIndexAt(qsizetype pos, qsizetype hint) const
{
    const qsizetype count = runCount();
    // A hint is of use only if its run starts at or before pos. Four runs are tried from there
    // before the binary search takes over.
    if (hint >= 0 && hint < count && m_runs[size_t(hint)].start <= pos) {
        // The run at pos is the last that starts at or before it.
        for (qsizetype i = hint; i < count && i < hint + 4; ++i) {
            if (i + 1 == count || pos < m_runs[size_t(i) + 1].start) {
                return i;
            }
        }
    }
    return runIndexAt(pos);
}

const MDAttributes &MDAttributedString::attributesAt(qsizetype pos) const
{
    Q_ASSERT(pos >= 0 && pos < m_text.size());
    return *m_runs[size_t(runIndexAt(pos))].attributes;
}

qsizetype MDAttributedString::splitAt(qsizetype pos)
{
    // Splitting a run that covers 4 to 9 at 6 leaves runs at 4 and 6 that share one attribute
    // value. Callers must merge afterwards, as these neighbours are equal.
    const qsizetype index = runIndexAt(pos);
    if (m_runs[size_t(index)].start == pos) {
        return index;
    }
    Run copy{pos, m_runs[size_t(index)].attributes};
    m_runs.insert(m_runs.begin() + index + 1, std::move(copy));
    return index + 1;
}

void MDAttributedString::mergeAround(qsizetype firstRun, qsizetype lastRun)
{
    // Compares each run from lastRun + 1 down to firstRun with the one before it, so both outer
    // borders are checked too. Going backwards, an erase does not move the runs still to be
    // compared, and the run before the erased one grows to cover its text.
    const qsizetype from = std::max<qsizetype>(firstRun, 1);
    const qsizetype to = std::min<qsizetype>(lastRun + 1, qsizetype(m_runs.size()) - 1);
    for (qsizetype i = to; i >= from; --i) {
        if (same(m_runs[size_t(i)].attributes, m_runs[size_t(i) - 1].attributes)) {
            m_runs.erase(m_runs.begin() + i);
        }
    }
}

void MDAttributedString::modifyAttributes(qsizetype start, qsizetype length,
                                          const std::function<void(MDAttributes &)> &change)
{
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    const qsizetype end = std::clamp<qsizetype>(start + length, start, m_text.size());
    if (start == end) {
        return;
    }
    // The start is split first: a split at the end inserts behind it and leaves this index valid.
    const qsizetype first = splitAt(start);
    const qsizetype last = end < m_text.size() ? splitAt(end) - 1 : qsizetype(m_runs.size()) - 1;
    for (qsizetype i = first; i <= last; ++i) {
        // The old value may be shared with other runs and other texts, so the change goes to a
        // copy. The callback runs once for each run, not for each character.
        auto changed = std::make_shared<MDAttributes>(*m_runs[size_t(i)].attributes);
        change(*changed);
        m_runs[size_t(i)].attributes = std::move(changed);
    }
    mergeAround(first, last);
}

void MDAttributedString::replace(qsizetype start, qsizetype length, const MDAttributedString &other)
{
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    const qsizetype end = std::clamp<qsizetype>(start + length, start, m_text.size());
    // The steps below change the text and runs they would be reading from.
    if (&other == this) {
        const MDAttributedString copy = other;
        replace(start, end - start, copy);
        return;
    }
    if (start == end && other.isEmpty()) {
        return;
    }
    // In place: an edit of a long text moves what follows it but rebuilds none of its runs.
    const qsizetype size = m_text.size();
    const qsizetype first = start < size ? splitAt(start) : qsizetype(m_runs.size());
    const qsizetype last = end < size ? splitAt(end) : qsizetype(m_runs.size());
    // Replacing 3 characters by 5 gives 2, the distance by which the runs behind the range move.
    const qsizetype delta = other.length() - (end - start);
    m_text.replace(start, end - start, other.m_text);
    for (size_t i = size_t(last); i < m_runs.size(); ++i) {
        m_runs[i].start += delta;
    }
    m_runs.erase(m_runs.begin() + first, m_runs.begin() + last);
    std::vector<Run> inserted;
    inserted.reserve(other.m_runs.size());
    for (const Run &run : other.m_runs) {
        inserted.push_back(Run{run.start + start, run.attributes});
    }
    m_runs.insert(m_runs.begin() + first, std::make_move_iterator(inserted.begin()),
                  std::make_move_iterator(inserted.end()));
    // With nothing inserted the last index is first - 1, which still checks the one border where
    // the text before and after a deletion meets.
    mergeAround(first, first + qsizetype(inserted.size()) - 1);
}

MDAttributedString MDAttributedString::mid(qsizetype start, qsizetype length) const
{
    MDAttributedString result;
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    const qsizetype end = std::clamp<qsizetype>(start + length, start, m_text.size());
    if (start == end) {
        return result;
    }
    // Clips each run to the range: with runs at 0 and 4, mid(2, 5) takes 2 to 4 and 4 to 7, which
    // start at 0 and 2 in the result.
    for (qsizetype i = runIndexAt(start); i < runCount() && runStart(i) < end; ++i) {
        const qsizetype s = std::max(start, runStart(i));
        const qsizetype e = std::min(end, runEnd(i));
        result.append(QStringView(m_text).mid(s, e - s), m_runs[size_t(i)].attributes);
    }
    return result;
}

void MDAttributedString::copyFrom(const MDAttributedString &other)
{
    if (&other == this) {
        return;
    }
    const qsizetype n = other.m_text.size();
    // Resizing a shared buffer would first copy the old characters, which are about to be
    // overwritten.
    if (!m_text.isDetached()) {
        m_text = QString();
    }
    // Grows with room to spare, as appending does, so that typing does not reallocate each time.
    m_text.resize(n);
    if (n > 0) {
        std::copy_n(other.m_text.constData(), n, m_text.data());
    }
    // Attribute values stay shared here, which is harmless because an edit replaces a value and
    // does not write into it.
    m_runs = other.m_runs;
}

bool MDAttributedString::operator==(const MDAttributedString &other) const
{
    // Because equal neighbours are merged, equal content is divided into the same runs, and they
    // can be compared pair by pair.
    if (m_text != other.m_text || m_runs.size() != other.m_runs.size()) {
        return false;
    }
    for (size_t i = 0; i < m_runs.size(); ++i) {
        if (m_runs[i].start != other.m_runs[i].start || !same(m_runs[i].attributes, other.m_runs[i].attributes)) {
            return false;
        }
    }
    return true;
}

} // namespace quillary
