#include "app/run_app.hpp"

#include <malloc.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "account/api_client.hpp"
#include "app/command_table.hpp"
#include "app/setup_app.hpp"
#include "context/app_context.hpp"
#include "core/command_line.hpp"
#include "core/secret_store.hpp"
#include "core/settings.hpp"
#include "core/window_control.hpp"
#include "mail/mail_records.hpp"
#include "mail/mail_service.hpp"
#include "platform/host/desktop_host.hpp"
#include "platform/paths.hpp"
#include "platform/secret_backends.hpp"

namespace lomarin {
namespace {

constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

struct ContextJob {
  std::optional<AppContext> context;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // The context build has no error path of its own; anything escaping it counts
  // as the thread ending abnormally.
  try {
    job->context = build_app_context();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

}  // namespace

std::optional<AppContext> build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop_program(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

int forget_this_pc() {
  // Only the folder's name is derived here; nothing in it is created.
  auto folder = platform::app_data_dir();
  if (!folder) return kExitOk;
  auto settings = load_settings(*folder / "settings.json");
  auto secrets = std::make_shared<SecretStore>(platform::make_libsecret_backend());
  auto api = std::make_shared<ApiClient>(settings, secrets);
  // A failure does not stop the run, nor change its exit code, but what stays
  // behind (a keyring left locked, say) is named on standard error: the run has
  // no window and no log, and its user expects nothing to remain.
  std::vector<std::string> kept;
  if (!api->forget_server_secrets()) {
    kept.push_back("the stored sign-in (keyring entry " + api->refresh_entry_name() + ")");
  }
  // Every stored mailbox, secret and record.
  auto mail = mail::MailService::open(*folder / mail::kMailFileName, api);
  for (auto& what : mail->forget_everything().kept) kept.push_back(std::move(what));
  // The page's own storage (the remembered sign-in address) and caches: only the
  // page removes the address, and this run loads no page.
  if (auto removed = platform::remove_webview_folders(); !removed) {
    kept.push_back("the page's stored data (" + removed.error() + ")");
  }
  if (!kept.empty()) {
    std::string line = "lomarin --forget-this-pc: could not remove from this computer: ";
    for (std::size_t i = 0; i < kept.size(); ++i) line += (i == 0 ? "" : " and ") + kept[i];
    line += "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  return kExitOk;
}

int run_app(int argc, char** argv) {
  // Our worker threads mostly wait on the network or the disk: two malloc arenas
  // serve them, instead of one per thread kept for the life of the process.
  mallopt(M_ARENA_MAX, 2);
  const auto args = collect_args(argc, argv);
  if (has_flag(args, kForgetThisPcFlag)) return forget_this_pc();

  auto context = build_context_on_own_thread();
  if (!context) {
    std::fputs("error while running the application: the application context failed during creation\n", stderr);
    std::fflush(stderr);
    return kExitContextFailed;
  }
  // The runtime, the dispatcher and the state live until the process ends: the
  // host ends it from inside run_desktop.
  Runtime runtime;
  AppDispatcher dispatcher(runtime);
  platform::host::DesktopApp app;
  app.setup = [&dispatcher, &args](platform::host::HostServices host) -> Result<void, std::string> {
    SetupServices services = default_setup_services();
    static_cast<platform::host::HostServices&>(services) = std::move(host);
    services.args = args;
    auto state = setup_app(std::move(services));
    if (!state) return fail(std::move(state).error());
    dispatcher.manage(std::move(*state));
    return {};
  };
  app.dispatch = [&dispatcher](Invocation invocation) { return dispatcher.dispatch(std::move(invocation)); };
  app.hide_on_close = [&dispatcher] {
    auto state = dispatcher.state();
    // A fresh copy: a settings change a moment ago already counts.
    return state && state->settings &&
           close_request_action(settings_snapshot(*state->settings)) == CloseAction::Hide;
  };
  return platform::host::run_desktop(std::move(*context), args, runtime, std::move(app));
}

}  // namespace lomarin
