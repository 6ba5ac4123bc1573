/*
 * Checks a command's JSON arguments against a list of name/type specs and keeps the checked
 * values, producing error texts of the form "invalid type: ..., expected ...". decodeArgs walks
 * the specs in order and stops at the first failure; check picks the rule for each type, while
 * unexpected and numberText describe the offending value. DecodedArgs::bytes turns a checked byte
 * array back into raw bytes.
 */
#include "command_args.h"

#include <QJsonArray>
#include <QLocale>

#include <cmath>
#include <limits>

namespace velko {

namespace {

bool isInteger(double d)
{
    // The 9.2e18 bound keeps the later cast to qint64 in range; 3.0 counts as an integer, while
    // 3.5, NaN and infinity do not.
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18;
}

QString numberText(double d)
{
    if (isInteger(d))
        return QString::number(static_cast<qint64>(d));
    // Non-integers print in the shortest form that reads back as the same double, e.g. 0.1 stays
    // 0.1.
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString quoted(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        // Only quotes and backslashes are escaped, so the string a"b is shown as "a\"b".
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

QString unexpected(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    // A missing value (Undefined) is described as null, too.
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean `%1`").arg(v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    case QJsonValue::Double:
        return isInteger(v.toDouble()) ? QStringLiteral("integer `%1`").arg(numberText(v.toDouble()))
                                       : QStringLiteral("floating point `%1`").arg(numberText(v.toDouble()));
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
    // Non-numbers and fractions fail as a type error; only a whole number outside 0..max fails as
    // a value error, e.g. 70000 for u16 gives "invalid value: integer `70000`, expected u16".
    if (!v.isDouble() || !isInteger(v.toDouble()))
        return invalidTypeReason(v, name);
    const double d = v.toDouble();
    if (d < 0 || d > max)
        return QStringLiteral("invalid value: integer `%1`, expected %2").arg(numberText(d), name);
    return std::nullopt;
}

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
    case ArgType::OptionalBytes:
        // A null or missing optional byte array passes; anything else is checked exactly like
        // Bytes.
        if (v.isNull() || v.isUndefined())
            return std::nullopt;
        [[fallthrough]];
    case ArgType::Bytes: {
        if (!v.isArray())
            return invalidTypeReason(v, QStringLiteral("a sequence"));
        // Every element must be a whole number in 0..255; the first bad one gives the reason,
        // described as for u8.
        for (const auto& item : v.toArray()) {
            if (auto reason = checkUnsigned(item, 255.0, QStringLiteral("u8")))
                return reason;
        }
        return std::nullopt;
    }
    }
    return QStringLiteral("unsupported argument type");
}

} // namespace

QString invalidTypeReason(const QJsonValue& value, const QString& expected)
{
    return QStringLiteral("invalid type: %1, expected %2").arg(unexpected(value), expected);
}

std::optional<QByteArray> DecodedArgs::bytes(const QString& key) const
{
    const auto v = m_values.value(key);
    // A missing key or the Null stored for an absent OptionalBytes gives nothing here.
    if (!v.isArray())
        return std::nullopt;
    const auto arr = v.toArray();
    QByteArray out;
    out.reserve(arr.size());
    for (const auto& item : arr)
        out.append(static_cast<char>(static_cast<unsigned char>(item.toInt())));
    return out;
}

std::variant<DecodedArgs, QString> decodeArgs(const QString& command, const std::vector<ArgSpec>& specs,
                                              const QJsonValue& args)
{
    // Null or missing args count as an empty map, so a command whose specs are all OptionalBytes
    // can be called with none.
    if (!args.isObject() && !args.isNull() && !args.isUndefined())
        return QStringLiteral("invalid args for command `%1`: %2").arg(command, invalidTypeReason(args, QStringLiteral("a map")));
    const QJsonObject obj = args.toObject();
    DecodedArgs out;
    // Specs are checked in list order and the first failure is returned; keys that no spec names
    // are ignored.
    for (const auto& spec : specs) {
        const auto fail = [&](const QString& reason) {
            return QStringLiteral("invalid args `%1` for command `%2`: %3").arg(spec.name, command, reason);
        };
        // A missing OptionalBytes is stored as Null so that bytes() reports it as absent; any
        // other missing key fails.
        if (!obj.contains(spec.name)) {
            if (spec.type == ArgType::OptionalBytes) {
                out.m_values.insert(spec.name, QJsonValue::Null);
                continue;
            }
            return fail(QStringLiteral("command %1 missing required key %2").arg(command, spec.name));
        }
        const QJsonValue v = obj.value(spec.name);
        if (auto reason = check(v, spec.type))
            return fail(*reason);
        out.m_values.insert(spec.name, v);
    }
    return out;
}

} // namespace velko
