/*
 * Parses SVG path data into a QPainterPath and keeps the results in one cache for the whole
 * process, keyed by the path string. PathReader walks the text once: a command letter selects how
 * the numbers after it are grouped, and the commands share a current point, the start of the
 * subpath and the last cubic control point. Malformed data raises no error; the reader stops where
 * it finds no command letter and returns what it has drawn so far. cachedIconPath parses only on a
 * miss, and a mutex guards the table.
 */
#include "app/ui/IconPath.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

namespace quillary {

namespace {

// Good for one read(), since the position and the path carry on from where they stand. It keeps a
// view of the text, so the characters must outlive the reader.
class PathReader {
public:
    explicit PathReader(QStringView text) : m_text(text) {}

    QPainterPath read()
    {
        while (true) {
            skipSeparators();
            if (m_pos >= m_text.size()) {
                break;
            }
            const QChar letter = m_text.at(m_pos);
            // A command has taken all the numbers it can by now, so anything but a letter ends the
            // parse: "M1 1 # L5 5" yields only the move. A pass that goes on consumes at least its
            // letter, so the loop ends.
            if (!isAsciiLetter(letter)) {
                break;
            }
            ++m_pos;
            const char command = static_cast<char>(letter.unicode());
            runCommand(command);
            // S mirrors the previous control point only straight after C or S. An arc is drawn
            // with cubics too, yet it must clear the point like the other commands.
            if (command != 'C' && command != 'c' && command != 'S' && command != 's') {
                m_control.reset();
            }
        }
        return m_path;
    }

private:
    static bool isAsciiLetter(QChar c)
    {
        // Tests the ASCII ranges because read() narrows the letter to char; QChar::isLetter would
        // also accept letters that do not fit.
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
    }

    static bool isSeparator(QChar c)
    {
        const char16_t u = c.unicode();
        return u == u' ' || u == u',' || u == u'\n' || u == u'\t';
    }

    void skipSeparators()
    {
        while (m_pos < m_text.size() && isSeparator(m_text.at(m_pos))) {
            ++m_pos;
        }
    }

    // A number ends at any other character, at a second decimal point or at a sign that does
    // not follow the exponent marker, so "-4.34-4.34" is two numbers and ".5.5" is .5 and .5.
    std::optional<double> readNumber()
    {
        skipSeparators();
        // Taken after the separators; a failed read returns here, so the caller finds the next
        // command letter still unread.
        const qsizetype start = m_pos;
        std::string collected;
        // Returns a null character at the end of the text, which matches no branch below and so
        // ends the number without a separate bounds check.
        auto peek = [this]() -> char16_t { return m_pos < m_text.size() ? m_text.at(m_pos).unicode() : u'\0'; };
        if (peek() == u'+' || peek() == u'-') {
            collected.push_back(static_cast<char>(peek()));
            ++m_pos;
        }
        bool seenDot = false;
        bool seenExponent = false;
        while (true) {
            const char16_t c = peek();
            if (c >= u'0' && c <= u'9') {
                collected.push_back(static_cast<char>(c));
                ++m_pos;
            } else if (c == u'.' && !seenDot && !seenExponent) {
                seenDot = true;
                collected.push_back('.');
                ++m_pos;
            } else if ((c == u'e' || c == u'E') && !seenExponent && !collected.empty()) {
                // After the exponent marker a decimal point no longer belongs to the number, so
                // "1e2.5" reads as 100 and then .5.
                seenExponent = true;
                collected.push_back('e');
                ++m_pos;
                if (peek() == u'+' || peek() == u'-') {
                    collected.push_back(static_cast<char>(peek()));
                    ++m_pos;
                }
            } else {
                break;
            }
        }
        // from_chars takes no leading "+".
        const char *first = collected.data();
        const char *last = collected.data() + collected.size();
        if (first != last && *first == '+') {
            ++first;
            if (first != last && (*first == '-' || *first == '+')) {
                m_pos = start;
                return std::nullopt;
            }
        }
        double value = 0;
        // from_chars ignores the locale, so "." is the decimal point even where the system writes
        // a comma.
        const auto [end, error] = std::from_chars(first, last, value);
        // The whole collected text must be a number. For "1e" from_chars stops after the 1, so end
        // differs from last and the read fails; "1e999" is out of range and fails too.
        if (collected.empty() || error != std::errc() || end != last || !std::isfinite(value)) {
            m_pos = start;
            return std::nullopt;
        }
        return value;
    }

    double readOrZero()
    {
        // The first number of a group decides whether the group exists, and missing later ones
        // count as 0: "L5" draws to (5, 0).
        return readNumber().value_or(0.0);
    }

    // "0" or "1"; anything else reads as false and is left in place. Flags may touch the
    // number after them ("a1 1 0 011 1").
    bool readFlag()
    {
        skipSeparators();
        if (m_pos < m_text.size()) {
            const char16_t c = m_text.at(m_pos).unicode();
            if (c == u'0' || c == u'1') {
                ++m_pos;
                return c == u'1';
            }
        }
        return false;
    }

    void lineTo(QPointF point)
    {
        ensureStarted();
        m_path.lineTo(point);
        m_current = point;
    }

    void cubicTo(QPointF c1, QPointF c2, QPointF end)
    {
        // Leaves m_control alone because arcTo draws through here as well; the C and S cases set
        // it themselves.
        ensureStarted();
        m_path.cubicTo(c1, c2, end);
        m_current = end;
    }

    // A drawing command before any move starts from the current point, as path data does.
    void ensureStarted()
    {
        if (m_path.elementCount() == 0) {
            m_path.moveTo(m_current);
        }
    }

    void runCommand(char command)
    {
        // A lowercase letter means offsets from the current point, so both forms share one case
        // below.
        const bool relative = command >= 'a' && command <= 'z';
        const char upper = relative ? static_cast<char>(command - 'a' + 'A') : command;
        switch (upper) {
        case 'M': {
            bool first = true;
            while (const auto x = readNumber()) {
                const double y = readOrZero();
                const QPointF base = relative ? m_current : QPointF();
                const QPointF point = base + QPointF(*x, y);
                // Only the first pair moves; further pairs are lines. "M3 10.5 12 3l9 7.5" moves
                // to (3, 10.5), draws to (12, 3) and then by the offset to (21, 10.5).
                if (first) {
                    m_path.moveTo(point);
                    m_current = point;
                    m_subpathStart = point;
                    first = false;
                } else {
                    lineTo(point);
                }
            }
            break;
        }
        case 'L':
            while (const auto x = readNumber()) {
                const double y = readOrZero();
                const QPointF base = relative ? m_current : QPointF();
                lineTo(base + QPointF(*x, y));
            }
            break;
        case 'H':
            while (const auto x = readNumber()) {
                // Keeps the current y, as V keeps x: "M5 9.5V21h14V9.5" passes (5, 21) and (19,
                // 21) and ends at (19, 9.5).
                lineTo(QPointF(relative ? m_current.x() + *x : *x, m_current.y()));
            }
            break;
        case 'V':
            while (const auto y = readNumber()) {
                lineTo(QPointF(m_current.x(), relative ? m_current.y() + *y : *y));
            }
            break;
        case 'C':
            while (const auto x1 = readNumber()) {
                // The three points of a curve are offsets from its start, not from one another.
                // Reading the base anew in each round makes a repeated group start where the last
                // one ended.
                const QPointF base = relative ? m_current : QPointF();
                const double y1 = readOrZero();
                const double x2 = readOrZero();
                const double y2 = readOrZero();
                const double x = readOrZero();
                const double y = readOrZero();
                const QPointF second = base + QPointF(x2, y2);
                cubicTo(base + QPointF(*x1, y1), second, base + QPointF(x, y));
                m_control = second;
            }
            break;
        case 'S':
            while (const auto x2 = readNumber()) {
                const QPointF base = relative ? m_current : QPointF();
                const double y2 = readOrZero();
                const double x = readOrZero();
                const double y = readOrZero();
                // Mirrors the last control point through the current point so the curves join
                // smoothly. In "M15.75 6.75s0-2.25 2.25-2.25 2.25-2.25 2.25-2.25" the first curve
                // has nothing to mirror and starts with its own start point; it ends at (18, 4.5)
                // with control (15.75, 4.5), so the second starts with control (20.25, 4.5).
                const QPointF first = m_control ? 2 * m_current - *m_control : m_current;
                const QPointF second = base + QPointF(*x2, y2);
                cubicTo(first, second, base + QPointF(x, y));
                m_control = second;
            }
            break;
        case 'Q':
            while (const auto x1 = readNumber()) {
                const QPointF base = relative ? m_current : QPointF();
                const double y1 = readOrZero();
                const double x = readOrZero();
                const double y = readOrZero();
                // quadTo is called on the path directly, so the start check and the update of
                // m_current that cubicTo does for the other curves are done here.
                ensureStarted();
                const QPointF end = base + QPointF(x, y);
                m_path.quadTo(base + QPointF(*x1, y1), end);
                m_current = end;
            }
            break;
        case 'A':
            while (const auto rx = readNumber()) {
                const double ry = readOrZero();
                const double rotation = readOrZero();
                // Flags need their own reader: in "a1 1 0 011 1" readNumber would take "011" as
                // the single number 11 and shift the values after it.
                const bool largeArc = readFlag();
                const bool sweep = readFlag();
                const double x = readOrZero();
                const double y = readOrZero();
                const QPointF base = relative ? m_current : QPointF();
                arcTo(*rx, ry, rotation, largeArc, sweep, base + QPointF(x, y));
            }
            break;
        case 'Z':
            if (m_path.elementCount() > 0) {
                m_path.closeSubpath();
            }
            // The pen returns to the start of the subpath, so after "M2 2h4v4z" a following "l1 0"
            // ends at (3, 2).
            m_current = m_subpathStart;
            break;
        default:
            // Unsupported commands draw nothing; a number after one stops the parse.
            break;
        }
    }

    // Angle in radians from vector u to vector v, between -pi and pi; the sign of the cross
    // product gives the direction. A zero-length vector yields 0 instead of a division by zero.
    static double signedAngle(double ux, double uy, double vx, double vy)
    {
        const double lengths = std::hypot(ux, uy) * std::hypot(vx, vy);
        if (lengths == 0) {
            return 0;
        }
        // Rounding can push the quotient just past 1 or -1, where acos would return NaN.
        const double cosine = std::clamp((ux * vx + uy * vy) / lengths, -1.0, 1.0);
        const double angle = std::acos(cosine);
        return (ux * vy - uy * vx) < 0 ? -angle : angle;
    }

    // The endpoint-to-centre conversion of the SVG implementation notes, then one cubic per
    // segment of at most 90 degrees.
    void arcTo(double rx, double ry, double rotationDegrees, bool largeArc, bool sweep, QPointF end)
    {
        const QPointF start = m_current;
        // With a zero radius there is no ellipse to follow, and with equal ends no single one is
        // defined, so a line stands in. Negative radii pass and lose their sign below.
        if (rx == 0 || ry == 0 || end == start) {
            lineTo(end);
            return;
        }
        rx = std::abs(rx);
        ry = std::abs(ry);
        const double phi = rotationDegrees * std::numbers::pi / 180.0;
        const double cosPhi = std::cos(phi);
        const double sinPhi = std::sin(phi);
        const double dx = (start.x() - end.x()) / 2;
        const double dy = (start.y() - end.y()) / 2;
        // Half the chord from end to start, turned into the ellipse's own axes with the chord's
        // midpoint as origin.
        const double xp = cosPhi * dx + sinPhi * dy;
        const double yp = cosPhi * dy - sinPhi * dx;
        const double lambda = (xp * xp) / (rx * rx) + (yp * yp) / (ry * ry);
        // Above 1 the radii are too small to reach both ends, so both grow by the same factor
        // until the ellipse just fits. Radii of 1 across a chord of length 4 give lambda 4, and
        // both become 2.
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        const double rx2 = rx * rx;
        const double ry2 = ry * ry;
        const double denominator = rx2 * yp * yp + ry2 * xp * xp;
        // After that growth the numerator is zero in theory and may come out slightly negative,
        // hence the max before the square root.
        double c = denominator == 0 ? 0 : std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * yp * yp - ry2 * xp * xp) / denominator));
        // Two ellipses of this size pass through both ends; the flags choose between their
        // centres, and equal flags take the negative root.
        if (largeArc == sweep) {
            c = -c;
        }
        const double cxp = c * rx * yp / ry;
        const double cyp = -c * ry * xp / rx;
        const double cx = cosPhi * cxp - sinPhi * cyp + (start.x() + end.x()) / 2;
        const double cy = sinPhi * cxp + cosPhi * cyp + (start.y() + end.y()) / 2;
        const double ux = (xp - cxp) / rx;
        const double uy = (yp - cyp) / ry;
        const double vx = (-xp - cxp) / rx;
        const double vy = (-yp - cyp) / ry;
        const double theta1 = signedAngle(1, 0, ux, uy);
        double delta = signedAngle(ux, uy, vx, vy);
        // signedAngle gives the shorter way round, while the sweep flag fixes the direction. A
        // quarter turn of pi/2 with sweep off becomes -3 pi/2, drawn as three segments.
        if (!sweep && delta > 0) {
            delta -= 2 * std::numbers::pi;
        } else if (sweep && delta < 0) {
            delta += 2 * std::numbers::pi;
        }
        // The small subtraction keeps a quarter turn that rounding left just above pi/2 as one
        // segment instead of two.
        const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
        const double step = delta / segments;
        // Handle length as a fraction of the derivative, about 0.5523 for a quarter turn. A
        // negative step makes it negative too, which points the handles along the direction of
        // travel.
        const double k = 4.0 / 3.0 * std::tan(step / 4);
        auto pointAt = [&](double t) {
            return QPointF(cx + rx * cosPhi * std::cos(t) - ry * sinPhi * std::sin(t),
                           cy + rx * sinPhi * std::cos(t) + ry * cosPhi * std::sin(t));
        };
        auto derivativeAt = [&](double t) {
            return QPointF(-rx * cosPhi * std::sin(t) - ry * sinPhi * std::cos(t),
                           -rx * sinPhi * std::sin(t) + ry * cosPhi * std::cos(t));
        };
        // Extreme radii (1e308, 1e-300) overflow the conversion; such an arc is drawn as a line.
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta1) || !std::isfinite(delta) || !std::isfinite(k)
            || segments > 4) {
            lineTo(end);
            return;
        }
        struct Segment {
            QPointF c1, c2, to;
        };
        // One full turn needs at most four segments, and larger counts were turned away above. The
        // pieces are gathered before any is drawn, so a non-finite point in a later one still
        // gives a plain line and not half an arc.
        std::array<Segment, 4> pieces;
        double t = theta1;
        for (int i = 0; i < segments; ++i) {
            const double next = t + step;
            // The last piece ends on the given point itself, so rounding in the trigonometry does
            // not shift the commands that follow.
            const QPointF to = i == segments - 1 ? end : pointAt(next);
            pieces[i] = {pointAt(t) + k * derivativeAt(t), pointAt(next) - k * derivativeAt(next), to};
            for (const QPointF &p : {pieces[i].c1, pieces[i].c2, pieces[i].to}) {
                if (!std::isfinite(p.x()) || !std::isfinite(p.y())) {
                    lineTo(end);
                    return;
                }
            }
            t = next;
        }
        for (int i = 0; i < segments; ++i) {
            cubicTo(pieces[i].c1, pieces[i].c2, pieces[i].to);
        }
        m_current = end;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
    QPainterPath m_path;
    QPointF m_current;
    // Set by the first pair of a move and used by Z; (0, 0) until there is one.
    QPointF m_subpathStart;
    // In absolute coordinates, also when the curve was given by offsets.
    std::optional<QPointF> m_control;
};

// Hold the mutex for any access to paths. Entries are not removed, so the table grows with each
// distinct string.
struct IconPathCache {
    QMutex mutex;
    QHash<QString, QPainterPath> paths;
};

IconPathCache &iconPathCache()
{
    static IconPathCache cache;
    return cache;
}

} // namespace

QPainterPath parseIconPath(QStringView data)
{
    // Skips the cache; empty data gives an empty path.
    return PathReader(data).read();
}

QPainterPath cachedIconPath(const QString &data)
{
    IconPathCache &cache = iconPathCache();
    {
        // The inner block frees the lock before parsing, so a miss does not hold up other threads.
        // The path is copied out while the lock is still held, because an insert elsewhere could
        // invalidate the iterator.
        QMutexLocker lock(&cache.mutex);
        const auto found = cache.paths.constFind(data);
        if (found != cache.paths.constEnd()) {
            return *found;
        }
    }
    QPainterPath parsed = parseIconPath(data);
    QMutexLocker lock(&cache.mutex);
    // Two threads that miss on the same string both parse it; the later insert replaces the entry
    // with an equal path, so neither result is wrong.
    cache.paths.insert(data, parsed);
    return parsed;
}

qsizetype iconPathCacheSize()
{
    IconPathCache &cache = iconPathCache();
    // Another thread may be inserting, so even reading the size takes the lock.
    QMutexLocker lock(&cache.mutex);
    return cache.paths.size();
}

} // namespace quillary
