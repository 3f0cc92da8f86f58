#include "shell_os/commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "shell_os/clipboard.h"
#include "shell_os/crash_capture.h"
#include "shell_os/desktop_autostart.h"
#include "shell_os/os_open.h"

namespace kyv::shell_os {

namespace {

using commands::Args;
using commands::Call;

Result<Json> null_or_error(const Result<void>& done) {
  if (!done) return fail(done.error());
  return Json(nullptr);
}

Result<Json> open_in_os_command(Call& call) {
  KYV_TRY(auto path, Args(call).get<std::string>("path"));
  return null_or_error(open_in_os(path));
}

Result<Json> show_in_folder_command(Call& call) {
  KYV_TRY(auto path, Args(call).get<std::string>("path"));
  return null_or_error(show_in_folder(path));
}

Result<Json> open_external_url_command(Call& call) {
  KYV_TRY(auto url, Args(call).get<std::string>("url"));
  return null_or_error(open_external_url(url));
}

Result<Json> clipboard_read_content_command(Call&) { return clipboard_read_content(*clipboard()); }

Result<Json> clipboard_read_image_command(Call&) {
  KYV_TRY(auto base64, clipboard_read_image_png_base64(*clipboard()));
  return Json(std::move(base64));
}

Result<Json> crash_capture_breadcrumb_command(Call& call) {
  Args args(call);
  KYV_TRY(auto tag, args.get<std::string>("tag"));
  KYV_TRY(auto detail, args.get<std::optional<std::string>>("detail"));
  crash_capture::breadcrumb(tag, detail.value_or(""));
  return Json(nullptr);
}

Result<Json> crash_capture_dir_command(Call&) { return Json(crash_capture::crash_capture_dir()); }

Result<Json> get_launch_at_login_enabled_command(Call&) {
  KYV_TRY(bool enabled, desktop_autostart::query_launch_at_login_enabled());
  return Json(enabled);
}

Result<Json> set_launch_at_login_enabled_command(Call& call) {
  KYV_TRY(bool enabled, Args(call).get<bool>("enabled"));
  return null_or_error(desktop_autostart::apply_launch_at_login(call.states, enabled));
}

}  // namespace

void register_commands(commands::Router& router) {
  router.set_handler("open_in_os", open_in_os_command);
  router.set_handler("show_in_folder", show_in_folder_command);
  router.set_handler("open_external_url", open_external_url_command);
  // The desktop's clipboard is read through a helper program that may take
  // up to its time limit: never on the main executor.
  router.set_handler("clipboard_read_content", clipboard_read_content_command, commands::RunsOn::TaskPool);
  router.set_handler("clipboard_read_image_png_base64", clipboard_read_image_command, commands::RunsOn::TaskPool);
  router.set_handler("crash_capture_breadcrumb", crash_capture_breadcrumb_command);
  router.set_handler("crash_capture_dir", crash_capture_dir_command);
  router.set_handler("get_launch_at_login_enabled", get_launch_at_login_enabled_command);
  router.set_handler("set_launch_at_login_enabled", set_launch_at_login_enabled_command);
}

}  // namespace kyv::shell_os
