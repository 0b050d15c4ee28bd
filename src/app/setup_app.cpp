#include "app/setup_app.hpp"

#include <cstdlib>

#include "account/api_client.hpp"
#include "core/app_version.hpp"
#include "core/command_line.hpp"
#include "core/dispatcher.hpp"
#include "core/log.hpp"
#include "core/log_setup.hpp"
#include "core/runtime.hpp"
#include "core/secret_store.hpp"
#include "core/settings.hpp"
#include "mail/mail_check.hpp"
#include "mail/tls_socket_transport.hpp"
#include "mail/mail_records.hpp"
#include "mail/mail_service.hpp"
#include "platform/glib_log.hpp"
#include "platform/paths.hpp"
#include "platform/secret_backends.hpp"

namespace lomarin {

SetupServices default_setup_services() {
  SetupServices s;
  s.secret_backend = [] { return platform::make_libsecret_backend(); };
  s.start_logging = [] {
    log::setup_logging(platform::log_dir());
    platform::route_glib_log();
  };
  return s;
}

Result<std::shared_ptr<AppState>, std::string> setup_app(SetupServices services) {
  // 1. Logging; any failure leaves the program without a log for this run.
  if (services.start_logging) services.start_logging();

  // 2. The application-data folder. Not created here: the first save creates it.
  auto folder = platform::app_data_dir();
  if (!folder) return fail(std::string("the application data folder could not be resolved"));

  // 3-5. Settings (never fails), the secure store and the API client over both.
  auto settings = load_settings(*folder / "settings.json");
  auto backend = services.secret_backend ? services.secret_backend() : platform::make_libsecret_backend();
  auto secrets = std::make_shared<SecretStore>(std::move(backend));
  auto api = std::make_shared<ApiClient>(settings, secrets);

  // 6-7. The tray icon, visible exactly while keepInTray is on.
  const bool keep_in_tray = settings_snapshot(*settings).keep_in_tray;
  if (!services.make_tray) return fail(std::string("no tray icon available"));
  auto tray = services.make_tray();
  if (!tray) return fail(std::move(tray).error());
  std::shared_ptr<TrayIcon> icon = std::move(*tray);
  if (!icon) return fail(std::string("no tray icon available"));
  if (auto shown = icon->set_visible(keep_in_tray); !shown) {
    return fail(std::string("failed to set the tray icon's visibility"));
  }

  // 8. The mail service over "mail.json" (never fails), with nobody signed in.
  auto mail = mail::MailService::open(*folder / mail::kMailFileName, api);
  mail::MailDeps mail_deps;
  if (services.runtime) mail_deps.blocking = &services.runtime->blocking();
#ifdef LOMARIN_AUTOMATION
  // The test build lets the real-program tests send every IMAP connection to their
  // own server ("host:port"), so that a provider's preset can be tested end to end.
  if (const char* imap = std::getenv("LOMARIN_TEST_IMAP_SERVER"); imap && *imap) {
    const std::string text(imap);
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
      const std::string host = text.substr(0, colon);
      const auto port = static_cast<std::uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 10));
      mail_deps.imap.connector = [host, port](const std::string&, std::uint16_t,
                                              std::chrono::steady_clock::time_point deadline) {
        return mail::connect_tls(host, port, deadline);
      };
    }
  }
#endif

  // 10-11. The one application state.
  auto state = std::make_shared<AppState>();
  state->settings = std::move(settings);
  state->api = api;
  state->mail = mail;
  state->started_minimized = started_minimized_from(keep_in_tray, services.args);
  state->tray = std::move(icon);
  state->window = std::move(services.window);
  state->runtime = services.runtime;
  state->ui = std::move(services.ui);
  state->save_dialog = std::move(services.save_dialog);
  state->mail_deps = mail_deps;

  // 9. The background check loop: its own thread, stopped with the state.
  state->mail_loop = std::make_unique<mail::MailCheckLoop>(mail::check_pass_hooks(mail, mail_deps));
  state->mail_loop->start();
  state->picture_jobs = std::make_shared<picture::PictureJobs>();

  // 12.
  log::info("app.started", {{"version", kAppVersion}});
  return state;
}

}  // namespace lomarin
