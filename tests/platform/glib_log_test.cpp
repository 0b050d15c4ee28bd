// Events of the GLib-based libraries reach the program's log in its own form.
#include "platform/glib_log.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.hpp"

namespace lomarin::platform {
namespace {

TEST(GlibLog, LibraryEventsAtInfoOrAboveAreWrittenUnderTheirDomain) {
  route_glib_log();
  route_glib_log();  // a second call changes nothing (GLib would abort on it)
  testing::LogCapture capture;

  g_log("Gtk", G_LOG_LEVEL_WARNING, "gtk_widget_show: assertion '%s' failed", "GTK_IS_WIDGET (widget)");
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "a message");
  g_log("libsoup", G_LOG_LEVEL_INFO, "some info");
  g_log("WebKit", G_LOG_LEVEL_DEBUG, "debug chatter is not written");
  g_log_structured("Gdk", G_LOG_LEVEL_CRITICAL, "CODE_FILE", "gdkwindow.c", "CODE_LINE", "42", "MESSAGE",
                   "a critical one");
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");

  auto events = capture.events_named(std::string(kLibraryEventName));
  ASSERT_EQ(events.size(), 5u);
  struct Want {
    const char* level;
    const char* target;
    const char* message;
  };
  const Want want[] = {
      {"WARN", "Gtk", "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed"},
      {"INFO", "GLib-GIO", "a message"},
      {"INFO", "libsoup", "some info"},
      {"ERROR", "Gdk", "a critical one"},
      {"WARN", "glib", "no domain"},
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["level"], want[i].level) << i;
    EXPECT_EQ(events[i]["target"], want[i].target) << i;
    // The log's form: the event's name first, then its one field; no file or line.
    const Json& fields = events[i]["fields"];
    ASSERT_EQ(fields.size(), 2u) << fields.dump();
    EXPECT_EQ(fields.begin().key(), "event");
    EXPECT_EQ(fields["message"], want[i].message) << i;
  }
  // The keys of the line in the log's order.
  const auto lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("{\"timestamp\":", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(R"(,"target":"Gtk"})"), std::string::npos) << lines[0];
}

TEST(GlibLog, WhatIsKeptOfAnEventIsBounded) {
  const std::string long_message = std::string(1500, 'x');
  const std::string bad = "caf\xC3";
  const GLogField fields[] = {
      {"GLIB_DOMAIN", bad.c_str(), -1},
      {"MESSAGE", long_message.c_str(), -1},
  };
  auto event = library_event(G_LOG_LEVEL_WARNING, fields, 2);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->message, std::string(1000, 'x'));
  EXPECT_EQ(event->target, "caf\xEF\xBF\xBD");

  const GLogField error_fields[] = {{"MESSAGE", "fatal", -1}};
  auto error = library_event(static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), error_fields, 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->level, log::Level::Error);
  EXPECT_EQ(error->target, "glib");
  EXPECT_FALSE(library_event(G_LOG_LEVEL_DEBUG, error_fields, 1));
}

}  // namespace
}  // namespace lomarin::platform
