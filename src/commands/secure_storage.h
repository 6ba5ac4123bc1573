#pragma once

#include "commands/commands.h"

#include <QString>

#include <optional>

namespace velko {

namespace secure {

inline constexpr int kMaxKeyBytes = 200;
inline constexpr int kMaxValueBytes = 4096;

// "key not allowed" unless the key's namespace (the text before the first ":",
// or the whole key) is one of refresh_token, server_url_token, e2e and the key
// is at most 200 bytes of UTF-8.
std::optional<QString> keyError(const QString& key);

// The target name a Windows generic credential for `key` carries.
QString windowsCredentialTarget(const QString& key, const QString& identifier);

} // namespace secure

// secure_get, secure_set and secure_delete, on services.credentials.
void addSecureStorageCommands(CommandDispatcher& commands, const CommandServices& services);

} // namespace velko
