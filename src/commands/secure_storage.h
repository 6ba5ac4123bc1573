#pragma once

#include "commands/commands.h"

#include <QString>

#include <optional>

namespace velko {

namespace secure {

inline constexpr int kMaxKeyBytes = 200;
inline constexpr int kMaxValueBytes = 4096;

// "key not allowed" unless the key's namespace (the text before the first ":",
// or the whole key) is one of refresh_token, server_url_token, e2e, the key
// is at most 200 bytes of UTF-8, and the store can keep it exactly (see
// storableText).
std::optional<QString> keyError(const QString& key);

// The Secret Service keeps text as NUL-terminated UTF-8: a NUL cuts the text
// there and a lone surrogate has no UTF-8 form. Such text is refused rather
// than stored changed.
bool storableText(const QString& text);

// The answer to a value that storableText refuses.
QString unstorableValueText();

// The target name a Windows generic credential for `key` carries.
QString windowsCredentialTarget(const QString& key, const QString& identifier);

} // namespace secure

// secure_get, secure_set and secure_delete, on services.credentials.
void addSecureStorageCommands(CommandDispatcher& commands, const CommandServices& services);

} // namespace velko
