#include "secret_store/secret_store.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <mutex>

#include "core/encoding.h"
#include "core/files.h"
#include "core/json_parse.h"

namespace kyv::secret_store {
namespace {

namespace fs = std::filesystem;

// ---- the file --------------------------------------------------------------

std::mutex g_file_mu;  // around every read-change-write of the file

Result<Json> load_file(const fs::path& path) {
  KYV_TRY(auto bytes, files::read_file_if_exists(path));
  if (!bytes) return Json::object();
  KYV_TRY(Json doc, parse_json(*bytes));
  strip_json_marks(doc);
  if (!doc.is_object()) return fail("secret-store.json is not a JSON object");
  return doc;
}

Result<void> save_file(const fs::path& path, const Json& doc) {
  return files::write_file_atomic(path, dump_compact(doc) + "\n", files::WriteOptions{.new_file_mode = 0600});
}

Result<std::optional<std::string>> file_read(const fs::path& dir, std::string_view service, std::string_view account) {
  std::lock_guard lock(g_file_mu);
  KYV_TRY(Json doc, load_file(store_file(dir)));
  auto items = doc.find(std::string(service));
  if (items == doc.end() || !items->is_object()) return std::optional<std::string>();
  auto item = items->find(std::string(account));
  if (item == items->end() || !item->is_string()) return std::optional<std::string>();
  KYV_TRY(std::string bytes, encoding::base64_decode(item->get<std::string>()));
  return std::optional<std::string>(std::move(bytes));
}

Result<void> file_write(const fs::path& dir, std::string_view service, std::string_view account,
                        std::string_view bytes) {
  std::lock_guard lock(g_file_mu);
  KYV_TRY(Json doc, load_file(store_file(dir)));
  Json& items = doc[std::string(service)];
  if (!items.is_object()) items = Json::object();
  items[std::string(account)] = encoding::base64_encode(bytes);
  return save_file(store_file(dir), doc);
}

Result<void> file_remove(const fs::path& dir, std::string_view service, std::string_view account) {
  std::lock_guard lock(g_file_mu);
  const fs::path path = store_file(dir);
  KYV_TRY(Json doc, load_file(path));
  auto items = doc.find(std::string(service));
  if (items == doc.end() || !items->is_object() || !items->contains(std::string(account))) return ok();
  items->erase(std::string(account));
  if (items->empty()) doc.erase(std::string(service));
  return save_file(path, doc);
}

// ---- the Secret Service -------------------------------------------------------

struct Schema {
  std::string name;
  SecretSchema schema{};
  explicit Schema(std::string_view service) : name(service) {
    schema.name = name.c_str();
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
};

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

Result<std::optional<std::string>> service_read(std::string_view service, std::string_view account) {
  Schema schema(service);
  const std::string acct(account);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(&schema.schema, nullptr, &error, "account", acct.c_str(), nullptr);
  if (error) return fail(take_error(error));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string bytes(data ? data : "", data ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(bytes));
}

Result<void> service_write(std::string_view service, std::string_view account, std::string_view bytes) {
  Schema schema(service);
  const std::string acct(account);
  const std::string label = std::string(service) + " " + acct;
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  GError* error = nullptr;
  secret_password_store_binary_sync(&schema.schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                    "account", acct.c_str(), nullptr);
  secret_value_unref(value);
  if (error) return fail(take_error(error));
  return ok();
}

Result<void> service_remove(std::string_view service, std::string_view account) {
  Schema schema(service);
  const std::string acct(account);
  GError* error = nullptr;
  secret_password_clear_sync(&schema.schema, nullptr, &error, "account", acct.c_str(), nullptr);
  if (error) return fail(take_error(error));
  return ok();
}

bool service_answers() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return false;
  return bool(service_read("com.quelmar.kyv.probe", "probe"));
}

Backend choose() {
  const char* forced = std::getenv("KYV_SECRET_STORE");
  std::string_view choice = forced ? forced : "";
  if (choice == "file") return Backend::File;
  if (choice == "secret-service") return Backend::SecretService;
  return service_answers() ? Backend::SecretService : Backend::File;
}

}  // namespace

fs::path store_file(const fs::path& data_dir) { return data_dir / "secret-store.json"; }

Backend backend() {
  static const Backend chosen = choose();
  return chosen;
}

Result<std::optional<std::string>> read(const fs::path& data_dir, std::string_view service, std::string_view account) {
  if (backend() == Backend::File) return file_read(data_dir, service, account);
  KYV_TRY(auto found, service_read(service, account));
  if (found) return found;
  // Saved while no service ran: move it over.
  auto in_file = file_read(data_dir, service, account);
  if (!in_file || !*in_file) return found;
  KYV_TRY_VOID(service_write(service, account, **in_file));
  (void)file_remove(data_dir, service, account);
  return *in_file;
}

Result<void> write(const fs::path& data_dir, std::string_view service, std::string_view account,
                   std::string_view bytes) {
  if (backend() == Backend::File) return file_write(data_dir, service, account, bytes);
  return service_write(service, account, bytes);
}

Result<void> remove(const fs::path& data_dir, std::string_view service, std::string_view account) {
  if (backend() == Backend::File) return file_remove(data_dir, service, account);
  KYV_TRY_VOID(service_remove(service, account));
  // An item still waiting in the file would otherwise come back on the next read.
  return file_remove(data_dir, service, account);
}

}  // namespace kyv::secret_store
