#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>

#include <optional>

namespace quillary {

// Cuts a streamed answer into text lines as its bytes arrive. A line ends at LF, CR, CRLF,
// vertical tab, form feed, NEL, LINE SEPARATOR or PARAGRAPH SEPARATOR (the last three in
// their UTF-8 form); empty lines are never delivered, so a CRLF split across two reads still
// counts as one break. Bytes of a line that has not ended yet are kept for the next read.
class StreamLineSplitter {
public:
    // Calls onLine(QByteArrayView) for every line completed by chunk, in order; returns false
    // as soon as onLine does (the rest of the stream is then not read).
    template <typename OnLine>
    bool feed(QByteArrayView chunk, OnLine &&onLine)
    {
        m_pending.append(chunk);
        return scan(false, onLine);
    }

    // The stream ended: delivers the lines still held, the last one without its break. Bytes
    // held back as the start of a separator cut short are text: a lead byte followed by a
    // break is a line and that break, never one line with the break inside.
    template <typename OnLine>
    bool finish(OnLine &&onLine)
    {
        const bool more = scan(true, onLine);
        const QByteArray last = std::exchange(m_pending, QByteArray());
        m_scanFrom = 0;
        return more && (last.isEmpty() || onLine(QByteArrayView(last)));
    }

private:
    // Delivers every line of m_pending that has ended and keeps the rest. Until the stream
    // ends, a lead byte too close to the end to tell whether it starts a separator stops the
    // scan there; at the end it is an ordinary byte.
    template <typename OnLine>
    bool scan(bool streamEnded, OnLine &onLine)
    {
        const char *data = m_pending.constData();
        const qsizetype size = m_pending.size();
        qsizetype start = 0;
        qsizetype i = m_scanFrom;
        while (i < size) {
            const auto c = static_cast<unsigned char>(data[i]);
            qsizetype breakLength = 0;
            if (c >= 0x0A && c <= 0x0D) {
                breakLength = 1;
            } else if (c == 0xC2 || c == 0xE2) {
                const qsizetype needed = c == 0xC2 ? 2 : 3;
                if (i + needed <= size) {
                    breakLength = breakAt(data + i, c);
                } else if (!streamEnded) {
                    break; // a separator may be cut in two: wait for the next read
                }
            }
            if (breakLength == 0) {
                ++i;
                continue;
            }
            if (i > start && !onLine(QByteArrayView(data + start, i - start))) {
                m_pending.clear();
                m_scanFrom = 0;
                return false;
            }
            i += breakLength;
            start = i;
        }
        m_pending.remove(0, start);
        m_scanFrom = i - start;
        return true;
    }

    static qsizetype breakAt(const char *at, unsigned char lead)
    {
        const auto second = static_cast<unsigned char>(at[1]);
        if (lead == 0xC2) {
            return second == 0x85 ? 2 : 0;
        }
        const auto third = static_cast<unsigned char>(at[2]);
        return second == 0x80 && (third == 0xA8 || third == 0xA9) ? 3 : 0;
    }

    QByteArray m_pending;
    qsizetype m_scanFrom = 0;
};

// The text after "data: " (exactly: four letters, a colon, one blank); none for any other line.
std::optional<QByteArrayView> dataPayload(QByteArrayView line);
// A payload as one JSON object, bytes that are not UTF-8 replaced first; none otherwise.
std::optional<QJsonObject> payloadObject(QByteArrayView payload);
// The JSON object a "data: " line carries; none for any other line or an undecodable payload.
std::optional<QJsonObject> dataLineObject(QByteArrayView line);

} // namespace quillary
