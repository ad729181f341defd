#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>

#include <initializer_list>

namespace quillary {

// Reads a JSON text straight from its bytes, value by value, for a decoder that knows the shape
// it expects and builds its records as it goes: no document is built and no key becomes a
// string (keys are compared as byte views by the record key rule, keyReadsAs).
//
// It takes only what Qt's parser reads the same way. At the first doubt (an escaped or non-ASCII
// key, a number with an exponent or beyond 64 bits, a raw control character in a string, an
// escape or UTF-8 sequence the long-string pass would leave to Qt, a byte-order mark before the
// text, deep nesting, malformed text) it stops, failed() is true from then on, and the caller
// hands the whole text to parseJsonObject, which reads it or reports the error. A decoder that
// meets a shape it does not expect calls fail() the same way.
class JsonByteReader {
public:
    explicit JsonByteReader(QByteArrayView bytes);

    enum class Kind { None, Object, Array, String, Number, Bool, Null };
    // The kind of the value that starts here; None where none can.
    Kind peek();

    // An object: enterObject() at its "{", then nextKey() gives each key until it returns false
    // at the object's end (or on a doubt); the caller reads or skips each key's value.
    bool enterObject();
    bool nextKey(QByteArrayView &key);
    // An array: enterArray() at its "[", then nextElement() is true while another value follows.
    bool enterArray();
    bool nextElement();

    bool readString(QString &out);
    // The same; a string spelled as one of `common` (literals) gives that shared string rather
    // than a new copy: a role or a register word repeats on every record.
    bool readString(QString &out, std::initializer_list<QString> common);
    // A whole number written plainly (no fraction, no exponent) that fits 64 bits.
    bool readInt(qint64 &out);
    // A null; false (without failing) when the value is something else.
    bool takeNull();
    // Past one value of any kind, checked as strictly as the reads above.
    bool skipValue();
    // Only white space is left.
    bool atEnd();

    bool failed() const { return m_failed; }
    bool fail();

    // Whether a wire key (as the bytes spell it) reads as the field by the record key rule, as
    // convertFromSnakeCase would convert it.
    static bool keyReadsAs(QByteArrayView key, QLatin1StringView field);

private:
    void skipSpace();
    bool enter(char open);
    // Past the separator before the next member or element, or past the container's end
    // (`close`): true when another one follows.
    bool next(char close);
    // Past the string that starts here; its body, and whether it is printable ASCII without
    // escapes (its text is then its bytes).
    bool scanString(const char *&begin, const char *&end, bool &plain);
    bool skipNumber();

    const char *m_p;
    const char *m_end;
    int m_depth = 0;
    // A container was just entered: its first key or element is next (or its end).
    bool m_opened = false;
    bool m_failed = false;
};

} // namespace quillary
