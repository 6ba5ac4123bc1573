/*
 * Validates command arguments that arrive as JSON and writes error messages in a fixed format:
 * each value is described as null, boolean, integer, floating point, string, sequence or map, with
 * numbers and strings spelled out. check tests one value against an ArgType. decodeArgs applies a
 * list of specs to the argument object, converts byte lists in one pass, and returns either a
 * DecodedArgs or the first failure, wrapped with the argument and command name. The DecodedArgs
 * accessors read values back without checking them again, relying on decodeArgs having done so.
 */
#include "core/command_args.h"

#include <QJsonArray>
#include <QLocale>

#include <cmath>
#include <limits>

namespace velko {

namespace {

// JSON numbers that the decoder reads as integers: whole and within the
// 64-bit range (signed below zero, unsigned above); the rest are floating point.
bool isInteger(double d)
{
    // The range is [-2^63, 2^64), so 1e19 counts as an integer and 2e19 as floating point.
    return std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 && d < 18446744073709551616.0;
}

// The shortest text that reads back as `d`, written the way the decoder's
// messages write floating point: "1.5", "100.0", "0.001", "1e21", "1.5e-7".
QString floatText(double d)
{
    if (!std::isfinite(d))
        return std::isnan(d) ? QStringLiteral("NaN") : (d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf"));
    if (d == 0)
        return std::signbit(d) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // "d.ddde±x": the significant digits and the exponent of the first one.
    const QString e = QString::number(std::fabs(d), 'e', QLocale::FloatingPointShortest);
    const qsizetype ePos = e.indexOf(QLatin1Char('e'));
    QString digits = e.left(ePos);
    digits.remove(QLatin1Char('.'));
    const int exp = e.mid(ePos + 1).toInt();
    const int length = static_cast<int>(digits.size());
    const int point = exp + 1; // digits before the decimal point
    QString out;
    // Worked cases: 100 has digits "1" and point 3, giving "100.0"; 1234.5 splits at point 4 into
    // "1234.5"; 0.001 has point -2, giving "0.001"; 1e21 has point 22 and a single digit, giving
    // "1e21"; 1.5e-7 has point -6, giving "1.5e-7".
    if (length <= point && point <= 16)
        out = digits + QString(point - length, QLatin1Char('0')) + QStringLiteral(".0");
    else if (0 < point && point <= 16)
        out = digits.left(point) + QLatin1Char('.') + digits.mid(point);
    else if (-5 < point && point <= 0)
        out = QStringLiteral("0.") + QString(-point, QLatin1Char('0')) + digits;
    else if (length == 1)
        out = digits + QLatin1Char('e') + QString::number(point - 1);
    else
        out = digits.left(1) + QLatin1Char('.') + digits.mid(1) + QLatin1Char('e') + QString::number(point - 1);
    return d < 0 ? QLatin1Char('-') + out : out;
}

QString numberText(double d)
{
    // Whole numbers print with no fraction, as in "42" rather than "42.0".
    if (isInteger(d))
        return QString::number(d, 'f', 0);
    return floatText(d);
}

// Whether a character is written as a \u{...} escape in a quoted string:
// controls, format characters, separators other than the space, combining
// marks, unassigned code points and lone surrogates.
bool escapedInQuote(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
        return true;
    case QChar::Separator_Space:
        return c != U' ';
    default:
        return false;
    }
}

// A string value quoted as the decoder quotes it in its messages.
QString quoted(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (const char32_t c : s.toUcs4()) {
        switch (c) {
        case U'\0':
            out += QStringLiteral("\\0");
            break;
        case U'\t':
            out += QStringLiteral("\\t");
            break;
        case U'\r':
            out += QStringLiteral("\\r");
            break;
        case U'\n':
            out += QStringLiteral("\\n");
            break;
        case U'"':
        case U'\\':
            out += QLatin1Char('\\');
            out += QChar(c);
            break;
        default:
            if (escapedInQuote(c))
                out += QStringLiteral("\\u{%1}").arg(static_cast<uint>(c), 0, 16);
            else
                out += QString::fromUcs4(&c, 1);
        }
    }
    return out + QLatin1Char('"');
}

QString unexpected(const QJsonValue& v)
{
    switch (v.type()) {
    // Undefined is described as null too, like an absent value.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean `%1`").arg(v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    case QJsonValue::Double:
        return isInteger(v.toDouble()) ? QStringLiteral("integer `%1`").arg(numberText(v.toDouble()))
                                       : QStringLiteral("floating point `%1`").arg(floatText(v.toDouble()));
    case QJsonValue::String:
        return QStringLiteral("string ") + quoted(v.toString());
    case QJsonValue::Array:
        return QStringLiteral("sequence");
    case QJsonValue::Object:
        return QStringLiteral("map");
    }
    return QStringLiteral("value");
}

// Checks an unsigned integer of `bits` width; returns the reason on failure.
std::optional<QString> checkUnsigned(const QJsonValue& v, double max, const QString& name)
{
    // A non-number or a fractional number is a type error; a whole number out of range is a value
    // error. For example, 70000 checked as u16 gives "invalid value: integer `70000`, expected
    // u16".
    if (!v.isDouble() || !isInteger(v.toDouble()))
        return invalidTypeReason(v, name);
    const double d = v.toDouble();
    if (d < 0 || d > max)
        return QStringLiteral("invalid value: integer `%1`, expected %2").arg(numberText(d), name);
    return std::nullopt;
}

const QString kBindExpected = QStringLiteral("struct Bind");
const char* const kBindFields[] = {"id", "vk", "ctrl", "shift", "alt"};
constexpr qsizetype kBindRequired = 2; // id and vk; the flags default to false

// The value of one Bind field (index into kBindFields) from either form;
// undefined when absent.
QJsonValue bindField(const QJsonValue& v, qsizetype index)
{
    // QJsonArray::at returns Undefined past the end, so a short array reads its missing flags as
    // absent.
    if (v.isArray())
        return v.toArray().at(index);
    return v.toObject().value(QLatin1String(kBindFields[index]));
}

std::optional<QString> checkBind(const QJsonValue& v)
{
    // The array form needs 2 to 5 elements, so [7, 65] is accepted and [7] fails on length. The
    // object form is checked field by field instead.
    if (v.isArray()) {
        const qsizetype n = v.toArray().size();
        if (n < kBindRequired)
            return QStringLiteral("invalid length %1, expected struct Bind with 5 elements").arg(n);
        if (n > 5)
            return QStringLiteral("trailing characters: struct Bind takes at most 5 elements, got %1").arg(n);
    } else if (!v.isObject()) {
        return invalidTypeReason(v, kBindExpected);
    }
    // id and vk must be u32 values. The three flags may be absent, but when present they must be
    // booleans.
    for (qsizetype i = 0; i < 5; ++i) {
        const QJsonValue field = bindField(v, i);
        if (field.isUndefined()) {
            if (i < kBindRequired)
                return QStringLiteral("missing field `%1`").arg(QLatin1String(kBindFields[i]));
            continue;
        }
        if (i < kBindRequired) {
            if (auto reason = checkUnsigned(field, 4294967295.0, QStringLiteral("u32")))
                return reason;
        } else if (!field.isBool()) {
            return invalidTypeReason(field, QStringLiteral("a boolean"));
        }
    }
    return std::nullopt;
}

} // namespace

std::variant<QByteArray, QString> byteList(const QJsonValue& v)
{
    if (!v.isArray())
        return invalidTypeReason(v, QStringLiteral("a sequence"));
    const QJsonArray items = v.toArray();
    QByteArray out(items.size(), Qt::Uninitialized);
    char* next = out.data();
    for (const auto& item : items) {
        // toInteger gives -1 for anything that is not an in-range integer, so that case and values
        // above 255 go to checkUnsigned for the message. [1, 256] gives "integer `256`, expected
        // u8", and [1, "a"] gives a type error for the string.
        const qint64 n = item.toInteger(-1);
        if (n < 0 || n > 255) {
            // Not a whole number in range: the reason, read as the other numbers are.
            if (auto reason = checkUnsigned(item, 255.0, QStringLiteral("u8")))
                return *reason;
        }
        *next++ = static_cast<char>(static_cast<unsigned char>(n));
    }
    return out;
}

namespace {

std::optional<QString> check(const QJsonValue& v, ArgType type)
{
    switch (type) {
    case ArgType::String:
        if (!v.isString())
            return invalidTypeReason(v, QStringLiteral("a string"));
        return std::nullopt;
    case ArgType::Bool:
        if (!v.isBool())
            return invalidTypeReason(v, QStringLiteral("a boolean"));
        return std::nullopt;
    case ArgType::U16:
        return checkUnsigned(v, 65535.0, QStringLiteral("u16"));
    case ArgType::U32:
        return checkUnsigned(v, 4294967295.0, QStringLiteral("u32"));
    case ArgType::Json:
        return std::nullopt;
    case ArgType::Binds: {
        if (!v.isArray())
            return invalidTypeReason(v, QStringLiteral("a sequence"));
        for (const auto& item : v.toArray()) {
            if (auto reason = checkBind(item))
                return reason;
        }
        return std::nullopt;
    }
    case ArgType::Channel: {
        // Only the reference the page's bridge makes: one key, a u32 id.
        const QJsonObject ref = v.toObject();
        // Exactly one key, kChannelKey, is allowed; an extra key or a non-object is refused as not
        // a channel.
        if (!v.isObject() || ref.size() != 1 || !ref.contains(QLatin1String(kChannelKey)))
            return invalidTypeReason(v, QStringLiteral("a channel"));
        return checkUnsigned(ref.value(QLatin1String(kChannelKey)), 4294967295.0, QStringLiteral("a channel id"));
    }
    // Null or undefined is accepted here; any other value must be a valid byte list.
    case ArgType::OptionalBytes:
        if (v.isNull() || v.isUndefined())
            return std::nullopt;
        [[fallthrough]];
    case ArgType::Bytes: {
        auto bytes = byteList(v);
        if (auto* reason = std::get_if<QString>(&bytes))
            return *reason;
        return std::nullopt;
    }
    }
    // Reached only for a type value the switch does not list.
    return QStringLiteral("unsupported argument type");
}

} // namespace

std::optional<QString> argTypeReason(const QJsonValue& value, ArgType type)
{
    return check(value, type);
}

QString invalidTypeReason(const QJsonValue& value, const QString& expected)
{
    return QStringLiteral("invalid type: %1, expected %2").arg(unexpected(value), expected);
}

std::optional<QByteArray> DecodedArgs::bytes(const QString& key) const
{
    // Only Bytes and OptionalBytes arguments with a non-null value have an entry; anything else
    // gives nothing.
    const auto found = m_bytes.constFind(key);
    if (found == m_bytes.cend())
        return std::nullopt;
    return *found;
}

std::vector<Bind> DecodedArgs::binds(const QString& key) const
{
    std::vector<Bind> out;
    // Reads both Bind forms without checking them; a flag that is absent reads as false.
    for (const auto& item : m_values.value(key).toArray()) {
        Bind b;
        b.id = static_cast<std::uint32_t>(bindField(item, 0).toDouble());
        b.vk = static_cast<std::uint32_t>(bindField(item, 1).toDouble());
        b.ctrl = bindField(item, 2).toBool();
        b.shift = bindField(item, 3).toBool();
        b.alt = bindField(item, 4).toBool();
        out.push_back(b);
    }
    return out;
}

std::uint32_t DecodedArgs::channel(const QString& key) const
{
    return static_cast<std::uint32_t>(m_values.value(key).toObject().value(QLatin1String(kChannelKey)).toDouble());
}

std::variant<DecodedArgs, QString> decodeArgs(const QString& command, const std::vector<ArgSpec>& specs,
                                              const QJsonValue& args)
{
    // Anything but an object carries no keys: its first required key is missing.
    const QJsonObject obj = args.toObject();
    DecodedArgs out;
    for (const auto& spec : specs) {
        const auto fail = [&](const QString& reason) {
            return QStringLiteral("invalid args `%1` for command `%2`: %3").arg(spec.name, command, reason);
        };
        // A missing OptionalBytes or Json argument is recorded as null. Any other missing key
        // fails, and the message names the command and key twice: once in the prefix and once in
        // the reason.
        if (!obj.contains(spec.name)) {
            if (spec.type == ArgType::OptionalBytes || spec.type == ArgType::Json) {
                out.m_values.insert(spec.name, QJsonValue::Null);
                continue;
            }
            return fail(QStringLiteral("command %1 missing required key %2").arg(command, spec.name));
        }
        const QJsonValue v = obj.value(spec.name);
        // Byte lists are stored converted in m_bytes and their raw JSON is kept in m_values too. A
        // null for Bytes fails in check, while a null for OptionalBytes passes and gets no m_bytes
        // entry.
        if ((spec.type == ArgType::Bytes || spec.type == ArgType::OptionalBytes) && !v.isNull()) {
            // Checked and converted in one pass (a badge picture is 4,096 numbers).
            auto bytes = byteList(v);
            if (auto* reason = std::get_if<QString>(&bytes))
                return fail(*reason);
            out.m_bytes.insert(spec.name, std::get<QByteArray>(std::move(bytes)));
        } else if (auto reason = check(v, spec.type)) {
            // Specs are checked in list order, and only the first failure is reported.
            return fail(*reason);
        }
        out.m_values.insert(spec.name, v);
    }
    return out;
}

} // namespace velko
