#include "platform/desktop_open.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace lomarin::platform {
namespace {

// With no session bus and no handler for folders, revealing fails: asked without
// waiting, the answer arrives once, later, through the main loop.
TEST(RevealItem, AnswersLaterThroughTheMainLoopAndNeverWaits) {
  testing::TempDir dir;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lomarin-no-bus");
  testing::ScopedEnv data_dirs("XDG_DATA_DIRS", dir.path().string());
  testing::ScopedEnv data_home("XDG_DATA_HOME", dir.path().string());
  testing::ScopedEnv config_home("XDG_CONFIG_HOME", dir.path().string());
  testing::ScopedEnv config_dirs("XDG_CONFIG_DIRS", dir.path().string());

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  int answers = 0;
  bool shown = true;
  reveal_item_async(dir.path() / "manifest.json", [&](bool ok) {
    ++answers;
    shown = ok;
  });
  EXPECT_EQ(answers, 0) << "answered before the main loop ran: it waited";
  const gint64 give_up = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (answers == 0 && g_get_monotonic_time() < give_up) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace lomarin::platform
