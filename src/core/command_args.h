#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace velko {

// The JSON shapes a command argument may take.
enum class ArgType {
    String,
    Bool,
    U16,           // JSON number that fits an unsigned 16-bit integer
    U32,           // JSON number that fits an unsigned 32-bit integer
    Bytes,         // JSON array of numbers 0-255
    OptionalBytes, // Bytes or null; a missing key is the same as null
    Json,          // any JSON value, passed on as it is; a missing key is null
    Binds,         // JSON array of key bindings (see Bind)
    Channel,       // a channel the page opened for messages from the shell: {"__channel": u32}
};

// One key binding of hotkeys_set: an object {id, vk, ctrl?, shift?, alt?}
// (other keys ignored) or an array of the values in that order.
struct Bind {
    std::uint32_t id = 0;
    std::uint32_t vk = 0; // a Windows virtual-key code; mouse buttons use 4, 5 and 6
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool operator==(const Bind&) const = default;
};

// The one key of a channel reference, as the page's bridge writes it.
inline constexpr const char* kChannelKey = "__channel";

struct ArgSpec {
    QString name;
    ArgType type;
};

// Arguments after decoding: every value has been checked against its spec, so
// the accessors only convert.
class DecodedArgs {
public:
    QString string(const QString& key) const { return m_values.value(key).toString(); }
    bool boolean(const QString& key) const { return m_values.value(key).toBool(); }
    std::uint32_t u32(const QString& key) const { return static_cast<std::uint32_t>(m_values.value(key).toDouble()); }
    std::uint16_t u16(const QString& key) const { return static_cast<std::uint16_t>(m_values.value(key).toDouble()); }
    std::optional<QByteArray> bytes(const QString& key) const;
    QJsonValue json(const QString& key) const { return m_values.value(key); }
    std::vector<Bind> binds(const QString& key) const;
    std::uint32_t channel(const QString& key) const;

private:
    friend std::variant<DecodedArgs, QString> decodeArgs(const QString&, const std::vector<ArgSpec>&,
                                                         const QJsonValue&);
    QJsonObject m_values;
    QHash<QString, QByteArray> m_bytes; // Bytes and OptionalBytes arguments that were not null
};

// Decodes `args` against `specs` in table order. The first key that is
// missing, of the wrong type or out of range stops decoding with
// "invalid args `<key>` for command `<command>`: <reason>".
std::variant<DecodedArgs, QString> decodeArgs(const QString& command, const std::vector<ArgSpec>& specs,
                                              const QJsonValue& args);

// The bytes of a JSON array of numbers 0-255, or the decoder's reason why it
// is not one (e.g. "invalid value: integer `256`, expected u8").
std::variant<QByteArray, QString> byteList(const QJsonValue& value);

// Why `value` is not of `type`, or nothing when it is (the decoder's reasons,
// for values nested inside a Json argument).
std::optional<QString> argTypeReason(const QJsonValue& value, ArgType type);

// Reason text for a value of the wrong JSON type, e.g.
// `invalid type: string "x", expected a boolean`.
QString invalidTypeReason(const QJsonValue& value, const QString& expected);

} // namespace velko
