// A place for secrets that is never a clear configuration file.
//
// Items are bytes identified by (service, account). Two backends:
//   - the Secret Service (the desktop keyring) through libsecret: one schema
//     per service with the string attribute "account", items in the default
//     collection, labelled "{service} {account}", binary values;
//   - a private file, `secret-store.json` in the data folder the caller
//     passes, mode 0600, values in standard Base64 keyed by service and
//     account.
// The backend is chosen once per process at first use: the Secret Service
// when a session bus address is set and the service answers, else the file.
// KYV_SECRET_STORE = "file" or "secret-service" forces one. With the Secret
// Service, a read that finds nothing also looks in the file and moves what
// it finds there into the Secret Service, so nothing saved while no service
// ran is lost.
//
// Every call can block (a bus round trip, or the prompt of a locked keyring):
// never call it on the main executor. Error texts are the backend's own
// message and never carry the secret.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kyv::secret_store {

enum class Backend { SecretService, File };

// The backend of this process (chosen on the first call).
Backend backend();

// The item's bytes, or none when there is no such item.
Result<std::optional<std::string>> read(const std::filesystem::path& data_dir, std::string_view service,
                                        std::string_view account);
// Adds the item or replaces its bytes.
Result<void> write(const std::filesystem::path& data_dir, std::string_view service, std::string_view account,
                   std::string_view bytes);
// Deletes the item; a missing item is success.
Result<void> remove(const std::filesystem::path& data_dir, std::string_view service, std::string_view account);

// The file backend's file in a data folder.
std::filesystem::path store_file(const std::filesystem::path& data_dir);

}  // namespace kyv::secret_store
